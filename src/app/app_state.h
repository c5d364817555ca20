// The application state and its start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/config_file.h"
#include "core/fonts.h"
#include "core/monitor.h"
#include "core/stream_control.h"
#include "gui/gui_run.h"
#include "platform/platform.h"

struct StartupOptions {
    std::vector<platform::FontCandidate> font_candidates = platform::font_candidates();
    std::string config_path = config_file_name;
    Config config_fallback = Config::defaults();  // for a missing or bad file
};

// The options of a run given `args`, the command line after the program's name.
// Exactly "--per-user" (the machine-wide install's shortcut passes it): this
// user's own settings, seeded from the machine's preset. Anything else is
// ignored: config.json in the working directory.
StartupOptions startup_options(const std::vector<std::string>& args);

// Where the push stands (streaming()), the log line and the stream generation come
// from StreamState, which the stream actions work on.
struct CorvaneApp : gui::App, StreamState {
    Config config;
    Receiver rx;
    Sender tx;
    MonitorGenerations monitors;
    Config edit_config;
    // A new password typed in the settings window; empty keeps the saved one.
    // Never shown: the window says only whether one is saved.
    std::string edit_password;
    bool ffmpeg_found = false;
    bool server_reachable = false;
    bool port_open = false;
    bool show_settings = false;
    std::string config_path;
    FontSet fonts;
    float ui_scale = 1.0f;  // pixels per logical point

    // Start-up: fonts, configuration, the first monitor, the initial values.
    static std::unique_ptr<CorvaneApp> create(gui::CreationContext& context,
                                              StartupOptions options = {});

    bool take_messages() override;
    void set_scale(float scale) override;
    void before_frame() override;
    void update() override;  // the frame: message intake, panel, settings window (ui/)

    // A click on the start/stop button.
    void click_stream();
    // A click on the settings window's OK: the edited values become the live ones,
    // unless the user name and password are refused (then the window stays open
    // and the log line says why). A cleared user name with no new password
    // removes the saved password too: no authentication.
    void click_settings_ok();
    // Tells the monitors whether a push waits for its server.
    void hint_monitor();

  private:
    CorvaneApp(Config loaded, Receiver receiver, Sender sender);
};

// Applies every queued message, in order, to the state. Start of every frame.
void apply_messages(CorvaneApp& app);
