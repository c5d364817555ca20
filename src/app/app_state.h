// The application state and its start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/config_file.h"
#include "core/fonts.h"
#include "core/monitor.h"
#include "gui/gui_run.h"
#include "platform/platform.h"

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
