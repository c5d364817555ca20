/*
 * Runs the app through ImGui frames without a window and lets tests look at the result. Input
 * helpers write to ImGuiIO and call frame(), which updates the app while the hooks fill items_,
 * then keeps them as last_items_ and reads the draw data back into glyphs per window. Lookups
 * answer from that last frame, so a frame must run before they find anything. Item, glyph and draw
 * list pointers refer to data that the next frame replaces.
 */
#include "ui_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

// ImGui's test-engine hooks, called by imgui_hooked for every item with an ID.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, const ImRect& bb, ImGuiID id) {
    // start() stores the harness in TestEngine; a context without one records nothing.
    if (auto* harness = static_cast<ui_test::UiHarness*>(ctx->TestEngine))
        harness->on_item_add(bb, id);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label,
                                  ImGuiItemStatusFlags) {
    if (auto* harness = static_cast<ui_test::UiHarness*>(ctx->TestEngine))
        harness->on_item_info(id, label);
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

// The text belongs to an entry of last_items_, so the pointer lasts only until the next frame
// replaces that list.
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext* ctx, ImGuiID id) {
    auto* harness = static_cast<ui_test::UiHarness*>(ctx->TestEngine);
    return harness ? harness->label_of(id) : nullptr;
}

namespace ui_test {

namespace {

// A fixed step makes ImGui's timers depend on the number of frames run, not on how fast the test
// machine is.
constexpr float frame_seconds = 1.0f / 60.0f;
constexpr float same_pos = 0.01f;

// CPU time of the calling thread alone: sleeping, or work on other threads, does not count.
std::int64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

std::string utf8_of(char32_t c) {
    char buf[5] = {};
    ImTextCharToUtf8(buf, static_cast<unsigned int>(c));
    return buf;
}

}  // namespace

// A code point takes at least one byte, so size + 1 entries hold the result and its terminator.
// For "é", two bytes give a buffer of three and n = 1.
std::u32string codepoints(std::string_view utf8) {
    std::vector<ImWchar> buf(utf8.size() + 1);
    int n = ImTextStrFromUtf8(buf.data(), static_cast<int>(buf.size()), utf8.data(),
                              utf8.data() + utf8.size());
    return std::u32string(buf.begin(), buf.begin() + n);
}

UiHarness::UiHarness(const std::string& file_text, float scale) {
    start(file_text, scale);
}

UiHarness::UiHarness(const Config& config, float scale) {
    start(render_config(config), scale);
}

void UiHarness::start(const std::string& file_text, float scale) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // create() gets the path.
    std::ofstream(config_path(), std::ios::binary) << file_text;

    // The same context set-up as the window runner, minus the window.
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // A blinking cursor would make the drawn output depend on which frame a test looks at.
    io.ConfigInputTextCursorBlink = false;
    io.DisplaySize = ImVec2(520 * scale, 420 * scale);
    io.DeltaTime = frame_seconds;
    // Maps each ImGuiKey to its own index, which lets press() use the key directly as an index
    // into KeysDown.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    gui::apply_style(scale);
    context_->TestEngine = this;
    context_->TestEngineHookItems = true;

    gui::CreationContext creation{context_, [] {}, scale};
    StartupOptions options;
    options.config_path = config_path();
    app_ = CorvaneApp::create(creation, options);
}

UiHarness::~UiHarness() {
    // The app was created with this context, so it must go before the context does.
    app_.reset();
    ImGui::DestroyContext(context_);
}

std::string UiHarness::read_config_file() const {
    return test_support::read_all(config_path());
}

void UiHarness::retire_monitors() {
    app_->monitors.next();
}

void UiHarness::build_atlas() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // Nothing renders the texture, so any non-null ID will do.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
    // The map points into the fonts' glyph arrays, so it has to be refilled whenever the atlas is
    // rebuilt.
    by_uv_.clear();
    for (const ImFont* font : io.Fonts->Fonts)
        for (const ImFontGlyph& glyph : font->Glyphs)
            if (glyph.Visible) by_uv_[{glyph.U0, glyph.V0}] = {font, &glyph};
}

void UiHarness::frame() {
    ImGuiIO& io = ImGui::GetIO();
    app_->before_frame();
    // Comes after before_frame(), so that fonts changed there are built in time: NewFrame() needs
    // a finished atlas.
    if (!io.Fonts->IsBuilt()) build_atlas();
    io.DeltaTime = frame_seconds;
    items_.clear();
    ImGui::NewFrame();
    // Times update() alone, without NewFrame() and Render(). The item hooks that run inside
    // update() are part of the figure.
    std::int64_t begin = thread_cpu_ns();
    app_->update();
    last_update_ns_ = thread_cpu_ns() - begin;
    ImGui::Render();
    // Swapped in only once the frame is complete, so label_of() still answers from the previous
    // frame while items are being submitted.
    last_items_ = std::move(items_);
    items_.clear();
    collect_draw_data();
}

void UiHarness::collect_draw_data() {
    glyphs_.clear();
    lists_.clear();
    ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        ImDrawList* list = data->CmdLists[i];
        std::string owner = list->_OwnerName ? list->_OwnerName : "";
        // If two lists share an owner name, this keeps the later one, while glyphs_ gathers the
        // text of both.
        lists_[owner] = list;
        auto& out = glyphs_[owner];
        const ImVector<ImDrawVert>& v = list->VtxBuffer;
        // A glyph quad: its first corner carries the glyph's top-left UV and its
        // third the bottom-right one, at the glyph's own size.
        for (int k = 0; k + 3 < v.Size; ++k) {
            // Other shapes share the buffer, so the scan moves one vertex at a time until a
            // glyph's corner turns up, then skips the whole quad.
            auto found = by_uv_.find({v[k].uv.x, v[k].uv.y});
            if (found == by_uv_.end()) continue;
            const ImFontGlyph* g = found->second.second;
            const ImDrawVert& far = v[k + 2];
            // Exact comparison works because ImGui copies these UVs unchanged; a glyph clipped at
            // a corner has other UVs and is left out.
            if (far.uv.x != g->U1 || far.uv.y != g->V1) continue;
            if (std::fabs(far.pos.x - v[k].pos.x - (g->X1 - g->X0)) > same_pos) continue;
            // Removes the glyph's offset to get the pen position, which letters of one line share
            // in y. A corner at (21, 33) with X0 = 1 and Y0 = 3 gives (20, 30).
            ImVec2 origin(v[k].pos.x - g->X0, v[k].pos.y - g->Y0);
            out.push_back({found->second.first, g, origin, v[k].col});
            k += 3;
        }
    }
}

void UiHarness::mouse_to(ImVec2 pos) {
    ImGui::GetIO().MousePos = pos;
    frame();
}

void UiHarness::mouse_away() {
    mouse_to(ImVec2(-FLT_MAX, -FLT_MAX));
}

// Takes three frames: hover, press, release. ImGui compares button state between frames, so a
// press and release within one frame would go unseen.
void UiHarness::click(ImVec2 pos) {
    ImGuiIO& io = ImGui::GetIO();
    mouse_to(pos);
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
}

void UiHarness::click(std::string_view label, std::string_view window) {
    click(require_item(label, window).rect.GetCenter());
}

void UiHarness::drag(ImVec2 from, ImVec2 to) {
    ImGuiIO& io = ImGui::GetIO();
    mouse_to(from);
    io.MouseDown[0] = true;
    frame();
    constexpr int steps = 5;
    for (int i = 1; i <= steps; ++i) {
        // From x = 100 to 200 the pointer visits 120, 140, 160, 180 and 200, so it is already at
        // the target when the button is released.
        float t = static_cast<float>(i) / steps;
        mouse_to(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
    }
    io.MouseDown[0] = false;
    frame();
}

void UiHarness::press(ImGuiKey key, bool ctrl) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeysDown[key] = true;
    frame();
    io.KeysDown[key] = false;
    io.KeyCtrl = false;
    frame();
}

void UiHarness::type(std::string_view utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
    frame();
}

void UiHarness::select_all_and_type(std::string_view label, std::string_view utf8) {
    click(label, settings_window);
    press(ImGuiKey_A, true);
    // Typing nothing would leave the selected text in place, so an empty value deletes it instead.
    if (utf8.empty())
        press(ImGuiKey_Backspace);
    else
        type(utf8);
}

void UiHarness::on_item_add(const ImRect& bb, ImGuiID id) {
    ImGuiWindow* w = context_->CurrentWindow;
    items_.push_back({id, bb, {}, w ? w->Name : ""});
}

void UiHarness::on_item_info(ImGuiID id, const char* label) {
    // Searches from the newest entry, as the label belongs to the item just added; an ID used
    // twice in a frame labels its latest entry.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if (it->id == id) {
            it->label = label ? label : "";
            return;
        }
    }
}

const char* UiHarness::label_of(ImGuiID id) const {
    for (const auto& seen : last_items_)
        if (seen.id == id && !seen.label.empty()) return seen.label.c_str();
    return nullptr;
}

// An empty window name matches every window, and the first item submitted wins.
const SeenItem* UiHarness::item(std::string_view label, std::string_view window) const {
    for (const auto& seen : last_items_)
        if (seen.label == label && (window.empty() || seen.window == window)) return &seen;
    return nullptr;
}

const SeenItem& UiHarness::require_item(std::string_view label, std::string_view window) const {
    const SeenItem* seen = item(label, window);
    if (!seen) {
        std::string message = "no item \"" + std::string(label) + "\" in the last frame; seen:";
        for (const auto& s : last_items_) message += " [" + s.label + " @" + s.window + "]";
        throw std::runtime_error(message);
    }
    return *seen;
}

// Tries each glyph as the start of the text, lays the text out in that glyph's font and checks
// that the following glyphs, in drawing order, sit where the pen predicts.
std::vector<TextRun> UiHarness::find_text(std::string_view window, std::string_view text) const {
    std::vector<TextRun> runs;
    auto list = glyphs_.find(window);
    if (list == glyphs_.end()) return runs;
    const std::vector<SeenGlyph>& glyphs = list->second;
    std::u32string chars = codepoints(text);
    for (std::size_t start = 0; start < glyphs.size(); ++start) {
        const ImFont* font = glyphs[start].font;
        // A character the font lacks would be drawn as the fallback glyph: no match.
        bool complete = true;
        for (char32_t c : chars)
            if (!font->FindGlyphNoFallback(static_cast<ImWchar>(c))) complete = false;
        if (!complete) continue;

        // Blanks before the first visible character only move the pen.
        float pen = glyphs[start].origin.x;
        for (char32_t c : chars) {
            const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
            if (g->Visible) break;
            // Steps back over leading blanks so that the run's rectangle includes them: for " a"
            // with the a at 24 and a blank of 4, the pen starts at 20.
            pen -= g->AdvanceX;
        }
        float line = glyphs[start].origin.y;
        std::size_t k = start;
        bool match = true;
        for (char32_t c : chars) {
            const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
            if (g->Visible) {
                if (k >= glyphs.size() || glyphs[k].glyph != g ||
                    std::fabs(glyphs[k].origin.x - pen) > same_pos ||
                    std::fabs(glyphs[k].origin.y - line) > same_pos) {
                    match = false;
                    break;
                }
                ++k;
            }
            // Blanks have no quad, so they advance the pen but not k. With advances 7, 4 and 8, "a
            // b" expects the b 11 pixels after the a.
            pen += g->AdvanceX;
        }
        // Empty or all-blank text consumes no glyph and so is never found.
        if (!match || k == start) continue;
        // The whole text of an item, not a piece of a longer one.
        if (k < glyphs.size() && std::fabs(glyphs[k].origin.x - pen) <= same_pos &&
            std::fabs(glyphs[k].origin.y - line) <= same_pos)
            continue;
        // Only a glyph that ends right where the match begins rules it out: "ab" is refused inside
        // "cab" but found in "c ab".
        if (start > 0) {
            const SeenGlyph& before = glyphs[start - 1];
            if (std::fabs(before.origin.y - line) <= same_pos &&
                std::fabs(before.origin.x + before.glyph->AdvanceX - glyphs[start].origin.x) <=
                    same_pos)
                continue;
        }
        runs.push_back({ImRect(glyphs[start].origin.x, line, pen, line + font->FontSize),
                        glyphs[start].colour, font});
    }
    return runs;
}

TextRun UiHarness::text(std::string_view window, std::string_view text) const {
    auto runs = find_text(window, text);
    // Records a test failure without stopping the test, with the window's text in the message; the
    // caller then gets the first run or an empty one.
    EXPECT_EQ(runs.size(), 1u) << "\"" << text << "\" in " << window << ":\n" << screen(window);
    return runs.empty() ? TextRun{} : runs.front();
}

std::string UiHarness::screen(std::string_view window) const {
    auto list = glyphs_.find(window);
    if (list == glyphs_.end()) return "(not drawn)\n";
    std::vector<SeenGlyph> glyphs = list->second;
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const SeenGlyph& a, const SeenGlyph& b) {
        if (std::fabs(a.origin.y - b.origin.y) > 3) return a.origin.y < b.origin.y;
        return a.origin.x < b.origin.x;
    });
    std::string out;
    const SeenGlyph* prev = nullptr;
    // Rows more than 3 pixels apart start a new line, and a gap over 1 pixel becomes one space. A
    // glyph at 10 with advance 7 ends at 17, so a next one at 21 follows a space.
    for (const SeenGlyph& g : glyphs) {
        if (prev && std::fabs(g.origin.y - prev->origin.y) > 3)
            out += "\n";
        else if (prev && g.origin.x - (prev->origin.x + prev->glyph->AdvanceX) > 1)
            out += " ";
        out += utf8_of(g.glyph->Codepoint);
        prev = &g;
    }
    return out + "\n";
}

// Solid shapes use the atlas's white pixel, which sets them apart from text; the alpha test drops
// translucent fills and antialiased fringes. The counts are vertices, not shapes, and points on
// the right or bottom edge of `rect` fall outside it.
std::map<ImU32, int> UiHarness::fills_inside(std::string_view window, const ImRect& rect) const {
    std::map<ImU32, int> counts;
    auto list = lists_.find(window);
    if (list == lists_.end()) return counts;
    ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (const ImDrawVert& v : list->second->VtxBuffer)
        if (v.uv.x == white.x && v.uv.y == white.y && rect.Contains(v.pos) &&
            (v.col & IM_COL32_A_MASK) == IM_COL32_A_MASK)
            ++counts[v.col];
    return counts;
}

std::vector<ImVec2> UiHarness::vertices_of(std::string_view window, ImU32 colour) const {
    std::vector<ImVec2> out;
    auto list = lists_.find(window);
    if (list == lists_.end()) return out;
    for (const ImDrawVert& v : list->second->VtxBuffer)
        if (v.col == colour) out.push_back(v.pos);
    return out;
}

ImGuiWindow* UiHarness::window(std::string_view name) const {
    return ImGui::FindWindowByName(std::string(name).c_str());
}

bool UiHarness::drawn(std::string_view name) const {
    ImGuiWindow* w = window(name);
    // ImGui keeps a window after the app stops submitting it, so finding one by name is not
    // enough.
    return w && w->Active;
}

}  // namespace ui_test
