#include "core/fonts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "core/ui_text.h"
#include "platform/default_fonts.h"

namespace {

constexpr float body_size = 16.0f;
constexpr float heading_size = 22.0f;

void add_codepoints(std::set<char32_t>& out, std::string_view utf8) {
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        unsigned int c = 0;
        int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        p += n;
        if (c >= 0x20 && c != IM_UNICODE_CODEPOINT_INVALID) out.insert(static_cast<char32_t>(c));
    }
}

// ImGui's range list: pairs of first and last, zero-terminated.
std::vector<char32_t> ranges_of(const std::set<char32_t>& chars, const ImWchar* base) {
    ImFontGlyphRangesBuilder builder;
    if (base) builder.AddRanges(base);
    for (char32_t c : chars) builder.AddChar(static_cast<ImWchar>(c));
    ImVector<ImWchar> built;
    builder.BuildRanges(&built);
    return {built.begin(), built.end()};
}

ImFont* add_font_stack(ImGuiIO& io, float size, const std::vector<char32_t>& ranges,
                       const std::string& key, std::string& cjk_data, int face) {
    auto* glyphs = reinterpret_cast<const ImWchar*>(ranges.data());
    ImFont* font = nullptr;
    auto add = [&](const char* name, const void* data, std::size_t bytes, int face_no) {
        ImFontConfig config;
        // ImGui copies font data it does not own, which for a CJK collection means
        // tens of megabytes per size. Hand the bytes over as owned, then take the
        // ownership back: every size reads the one copy this program keeps.
        config.FontDataOwnedByAtlas = true;
        config.MergeMode = font != nullptr;
        config.FontNo = face_no;
        // Thousands of CJK glyphs: no oversampling keeps the atlas small and fast.
        config.OversampleH = config.OversampleV = 1;
        config.PixelSnapH = true;
        ImStrncpy(config.Name, name, IM_ARRAYSIZE(config.Name));
        ImFont* added = io.Fonts->AddFontFromMemoryTTF(
            const_cast<void*>(data), static_cast<int>(bytes), size, &config, glyphs);
        io.Fonts->ConfigData.back().FontDataOwnedByAtlas = false;
        if (!font) font = added;
    };
    if (!key.empty()) add(key.c_str(), cjk_data.data(), cjk_data.size(), face);
    auto latin = default_fonts::latin();
    auto emoji = default_fonts::emoji();
    auto cjk_ui = default_fonts::cjk_ui();
    add("default-latin", latin.data, latin.size, 0);
    add("default-emoji", emoji.data, emoji.size, 0);
    add("default-cjk-ui", cjk_ui.data, cjk_ui.size, 0);
    return font;
}

}  // namespace

void FontSet::load(const std::vector<platform::FontCandidate>& candidates) {
    for (const auto& candidate : candidates) {
        if (auto bytes = platform::read_file(candidate.path)) {
            data_ = std::move(*bytes);
            key_ = candidate.key;
            face_ = candidate.face_index;
            return;
        }
    }
}

void FontSet::install(ImGuiIO& io, std::string_view extra_text) {
    for (auto t : text::all) add_codepoints(requested_, t);
    add_codepoints(requested_, extra_text);

    std::set<char32_t> heading_chars;
    add_codepoints(heading_chars, text::heading);
    add_codepoints(heading_chars, text::runtime_chars);
    body_ranges_ = ranges_of(requested_,
                             common_ ? io.Fonts->GetGlyphRangesChineseSimplifiedCommon() : nullptr);
    heading_ranges_ = ranges_of(heading_chars, nullptr);

    io.Fonts->Clear();
    body_ = add_font_stack(io, body_size * scale_, body_ranges_, key_, data_, face_);
    heading_ = add_font_stack(io, heading_size * scale_, heading_ranges_, key_, data_, face_);
    io.FontDefault = body_;
}

void FontSet::add_common_chinese(ImGuiIO& io) {
    common_ = true;
    install(io, {});
}

bool FontSet::ensure(ImGuiIO& io, std::initializer_list<std::string_view> texts) {
    std::set<char32_t> wanted;
    for (auto t : texts) add_codepoints(wanted, t);
    std::string missing;
    for (char32_t c : wanted) {
        if (requested_.count(c)) continue;  // asked for before: in the atlas, or in no font
        if (body_ && body_->FindGlyphNoFallback(static_cast<ImWchar>(c))) continue;
        char buf[5];
        missing += ImTextCharToUtf8(buf, static_cast<unsigned int>(c));
    }
    if (missing.empty()) return false;
    install(io, missing);
    return true;
}
