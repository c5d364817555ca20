// Drives the real CorvaneApp frame by frame without a window or GL: synthetic
// mouse and keyboard in, ImGui's item hooks and the draw lists read back out.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "core/config_file.h"
#include "gui/gui_run.h"
#include "test_support.h"

namespace ui_test {

inline constexpr const char* panel_window = "##panel";
inline constexpr const char* settings_window = "设置";

// An item with an ID as the hooks reported it in the last frame.
struct SeenItem {
    ImGuiID id = 0;
    ImRect rect;
    std::string label;   // empty when the widget reported none
    std::string window;  // the window that drew it
};

// One glyph quad found in a draw list, mapped back to its character.
struct SeenGlyph {
    const ImFont* font;
    const ImFontGlyph* glyph;
    ImVec2 origin;  // the pen position the glyph was drawn from
    ImU32 colour;
};

// A text drawn as one piece: every character at the pen position the font
// gives it, spaces included.
struct TextRun {
    ImRect rect;  // pen line: origin to end of advance, one font size high
    ImU32 colour = 0;
    const ImFont* font = nullptr;
};

inline ImU32 rgb(int r, int g, int b) {
    return IM_COL32(r, g, b, 255);
}

class UiHarness {
  public:
    // A temporary folder holding config.json with `file_text`; the app starts from it.
    // `scale`: pixels per logical point of the display the window is on.
    explicit UiHarness(const std::string& file_text, float scale = 1.0f);
    explicit UiHarness(const Config& config, float scale = 1.0f);
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    CorvaneApp& app() { return *app_; }
    const std::filesystem::path& dir() const { return dir_.path; }
    std::string config_path() const { return (dir_.path / "config.json").string(); }
    std::string read_config_file() const;

    // Monitors started so far stop reporting, so the test owns the three flags.
    void retire_monitors();

    // One frame as the runner draws it: before_frame, atlas, NewFrame, update, Render.
    void frame();
    // Thread CPU time of the last frame's update alone, in nanoseconds.
    std::int64_t last_update_ns() const { return last_update_ns_; }

    // Input, each ending with the frame in which it takes effect.
    void mouse_to(ImVec2 pos);
    void mouse_away();
    void click(ImVec2 pos);  // move, press, release: the click lands in the last frame
    void click(std::string_view label, std::string_view window = {});
    void drag(ImVec2 from, ImVec2 to);
    void press(ImGuiKey key, bool ctrl = false);
    void type(std::string_view utf8);
    void select_all_and_type(std::string_view label, std::string_view utf8);

    // What the last frame showed.
    const SeenItem* item(std::string_view label, std::string_view window = {}) const;
    const SeenItem& require_item(std::string_view label, std::string_view window = {}) const;
    const std::vector<SeenItem>& items() const { return last_items_; }
    std::vector<TextRun> find_text(std::string_view window, std::string_view text) const;
    // The single run of `text` in `window`; fails the test when there is not exactly one.
    TextRun text(std::string_view window, std::string_view text) const;
    bool shows(std::string_view window, std::string_view text) const {
        return !find_text(window, text).empty();
    }
    // The window's text, line by line, for failure messages.
    std::string screen(std::string_view window) const;
    // How many vertices of plain fill (no texture) of each colour lie inside `rect`.
    std::map<ImU32, int> fills_inside(std::string_view window, const ImRect& rect) const;
    // Every vertex of `colour` in the window's draw list.
    std::vector<ImVec2> vertices_of(std::string_view window, ImU32 colour) const;
    ImGuiWindow* window(std::string_view name) const;
    bool drawn(std::string_view name) const;  // Begin was called for it in the last frame

    // Hook entry points.
    void on_item_add(const ImRect& bb, ImGuiID id);
    void on_item_info(ImGuiID id, const char* label);
    const char* label_of(ImGuiID id) const;

  private:
    void start(const std::string& file_text, float scale);
    void build_atlas();
    void collect_draw_data();
    const ImDrawList* draw_list(std::string_view window) const;

    test_support::TempDir dir_{"tessaline-ui-"};
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<CorvaneApp> app_;
    std::vector<SeenItem> items_;  // this frame's, filled by the hooks
    std::vector<SeenItem> last_items_;
    std::map<std::pair<float, float>, std::pair<const ImFont*, const ImFontGlyph*>> by_uv_;
    std::map<std::string, std::vector<SeenGlyph>, std::less<>> glyphs_;
    std::map<std::string, ImDrawList*, std::less<>> lists_;
    std::int64_t last_update_ns_ = 0;
};

// The codepoints of a UTF-8 text.
std::u32string codepoints(std::string_view utf8);

}  // namespace ui_test
