#include "core/fonts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>

#include "core/ui_text.h"
#include "platform/default_fonts.h"

// A private copy of the parser ImGui bakes with, to try a font before ImGui sees it.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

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

// ImGui's range list: pairs of first and last, zero-terminated. Straight from the
// sorted set: ImGui's own builder walks all of Unicode, which would cost every
// growth milliseconds.
std::vector<char32_t> ranges_of(const std::set<char32_t>& chars) {
    std::vector<char32_t> ranges;
    for (char32_t c : chars) {
        if (!ranges.empty() && ranges.back() + 1 == c)
            ranges.back() = c;
        else
            ranges.insert(ranges.end(), {c, c});
    }
    ranges.push_back(0);
    return ranges;
}

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Whether ImGui can bake from face `face` of the file. The parser trusts every
// offset it reads, so the parts it reads are checked to lie inside the file first:
// the collection header, the table directory and every table it lists.
bool usable_face(const platform::MappedFile& file, int face) {
    const unsigned char* data = file.data();
    const std::uint64_t size = file.size();
    if (face < 0 || size < 12) return false;
    if (std::equal(data, data + 4, "ttcf") && size < 12 + 4 * (std::uint64_t(face) + 1))
        return false;
    auto* bytes = const_cast<unsigned char*>(data);  // the parser only reads
    int start = stbtt_GetFontOffsetForIndex(bytes, face);
    if (start < 0 || std::uint64_t(start) + 12 > size) return false;
    const std::uint64_t tables = std::uint64_t{data[start + 4]} << 8 | data[start + 5];
    const std::uint64_t directory = std::uint64_t(start) + 12;
    if (directory + 16 * tables > size) return false;
    for (std::uint64_t i = 0; i < tables; ++i) {
        const unsigned char* record = data + directory + 16 * i;
        if (be32(record + 8) > size || be32(record + 12) > size - be32(record + 8)) return false;
    }
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, bytes, start) != 0 && std::uint64_t(info.index_map) < size;
}

// Adds a font that reads `data` where it lies, without a copy. Relies on ImGui
// 1.86: AddFont copies data the atlas does not own (tens of megabytes per size for
// a CJK collection) and Clear frees data it owns. So the bytes go in as owned, which
// skips the copy, and the ownership is taken back at once, before a Clear could free
// them.
ImFont* add_font_in_place(ImFontAtlas& atlas, const void* data, std::size_t bytes, float size,
                          ImFontConfig config, const ImWchar* glyphs) {
    config.FontDataOwnedByAtlas = true;
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<void*>(data), static_cast<int>(bytes),
                                              size, &config, glyphs);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    return font;
}

ImFont* add_font_stack(ImGuiIO& io, float size, const std::vector<char32_t>& ranges,
                       const std::string& key, const platform::MappedFile* cjk, int face) {
    auto* glyphs = reinterpret_cast<const ImWchar*>(ranges.data());
    ImFont* font = nullptr;
    auto add = [&](const char* name, const void* data, std::size_t bytes, int face_no) {
        ImFontConfig config;
        config.MergeMode = font != nullptr;
        config.FontNo = face_no;
        // Thousands of CJK glyphs: no oversampling keeps the atlas small and fast.
        config.OversampleH = config.OversampleV = 1;
        config.PixelSnapH = true;
        ImStrncpy(config.Name, name, IM_ARRAYSIZE(config.Name));
        // Every size reads the one read-only mapping, which ImGui neither writes nor frees.
        ImFont* added = add_font_in_place(*io.Fonts, data, bytes, size, config, glyphs);
        if (!font) font = added;
    };
    if (cjk) add(key.c_str(), cjk->data(), cjk->size(), face);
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
        auto file = platform::map_file(candidate.path);
        if (!file || !usable_face(*file, candidate.face_index)) continue;
        file_ = std::move(file);
        key_ = candidate.key;
        face_ = candidate.face_index;
        return;
    }
}

void FontSet::install(ImGuiIO& io, std::string_view extra_text) {
    for (auto t : text::all) add_codepoints(requested_, t);
    add_codepoints(requested_, extra_text);

    // The heading font shows the heading only: every glyph more is baked again at
    // each growth.
    std::set<char32_t> heading_chars;
    add_codepoints(heading_chars, text::heading);
    body_ranges_ = ranges_of(requested_);
    heading_ranges_ = ranges_of(heading_chars);

    io.Fonts->Clear();
    body_ = add_font_stack(io, body_size * scale_, body_ranges_, key_, file_.get(), face_);
    heading_ = add_font_stack(io, heading_size * scale_, heading_ranges_, key_, file_.get(), face_);
    io.FontDefault = body_;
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
