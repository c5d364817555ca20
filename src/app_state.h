// The application state and its start-up, with the font set-up.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config_file.h"
#include "monitor.h"
#include "platform/gui_run.h"
#include "platform/platform.h"

struct ImFont;
struct ImGuiIO;

// The fonts of the interface: the first readable Chinese system font in front of
// the compiled-in defaults, baked for the characters the window can show.
class FontSet {
  public:
    // Reads the first readable candidate; the others are not touched.
    void load(const std::vector<platform::FontCandidate>& candidates);
    // Pixels per logical point; takes effect at the next install.
    void set_scale(float scale) { scale_ = scale; }
    // (Re)builds the atlas definitions for the interface's texts, `extra_text`
    // and, once added, the common Chinese characters. The renderer bakes the atlas.
    void install(ImGuiIO& io, std::string_view extra_text);
    // Adds the common Simplified Chinese characters. Start-up leaves them for the
    // frame after the first: baking thousands of glyphs would delay the window.
    void add_common_chinese(ImGuiIO& io);
    bool has_common_chinese() const { return common_; }
    // Adds whatever characters of `texts` the atlas lacks and reinstalls; false
    // when nothing was missing (or nothing new could be added).
    bool ensure(ImGuiIO& io, std::initializer_list<std::string_view> texts);

    const std::string& key() const { return key_; }  // empty: defaults only
    ImFont* body() const { return body_; }
    ImFont* heading() const { return heading_; }

  private:
    std::string key_;
    std::string data_;  // the font file's bytes, kept for the life of the program
    int face_ = 0;
    float scale_ = 1.0f;
    bool common_ = false;
    std::set<char32_t> requested_;
    std::vector<char32_t> body_ranges_;
    std::vector<char32_t> heading_ranges_;
    ImFont* body_ = nullptr;
    ImFont* heading_ = nullptr;
};

struct StartupOptions {
    std::vector<platform::FontCandidate> font_candidates = platform::font_candidates();
    std::string config_path = config_file_name;
};

struct CorvaneApp : gui::App {
    Config config;
    std::string log;
    Receiver rx;
    Sender tx;
    Config edit_config;
    bool ffmpeg_found = false;
    bool server_reachable = false;
    bool port_open = false;
    bool streaming = false;
    bool show_settings = false;
    // Which push is the current one, so a report about an earlier one is ignored.
    std::uint64_t stream_generation = 0;
    std::string config_path;
    FontSet fonts;
    int frames_drawn = 0;
    float ui_scale = 1.0f;  // pixels per logical point

    // Start-up: fonts, configuration, the first monitor, the initial values.
    static std::unique_ptr<CorvaneApp> create(gui::CreationContext& context,
                                              StartupOptions options = {});

    bool take_messages() override;
    void set_scale(float scale) override;
    void before_frame() override;
    void update() override;  // the frame: message intake, panel, settings window

  private:
    CorvaneApp(Config loaded, Receiver receiver, Sender sender);
};
