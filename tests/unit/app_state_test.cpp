// The window's intake of the monitor's and the watchers' reports into the
// application state.
#include "app/app_state.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/monitor.h"
#include "core/ui_text.h"
#include "monitor_fixtures.h"
#include "test_support.h"

using namespace std::chrono_literals;
using namespace test_support;

namespace {

// A CorvaneApp made the way the window makes it, from a configuration that points
// at loopback.
class AppFixture {
  public:
    explicit AppFixture(const TempDir& dir, const std::string& server_ip,
                        const std::string& ffmpeg_path) {
        std::ofstream(dir.path / "config.json")
            << R"({"server_ip": ")" << server_ip << R"(", "ffmpeg_path": ")" << ffmpeg_path
            << R"(", "stream_path": "screen"})";
        imgui_ = ImGui::CreateContext();
        gui::CreationContext context{imgui_, [w = wakes] { w->fetch_add(1); }};
        StartupOptions options;
        options.font_candidates = {};
        options.config_path = (dir.path / "config.json").string();
        app = CorvaneApp::create(context, options);
    }
    ~AppFixture() {
        app->monitors.next();
        app.reset();
        ImGui::DestroyContext(imgui_);
    }

    Flags flags() const { return {app->ffmpeg_found, app->server_reachable, app->port_open}; }

    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<CorvaneApp> app;

  private:
    ImGuiContext* imgui_ = nullptr;
};

// Only the one argument the machine-wide install's shortcut passes moves the
// settings to the user's own folder; any other command line is ignored.
TEST(StartupOptions, OnlyPerUserAloneUsesTheUsersFolder) {
    TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    const Config machine = preset_config(platform::machine_preset());
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"--per-user", "x"},
                                               {"x", "--per-user"},
                                               {"--PER-USER"},
                                               {"-per-user"},
                                               {"--per-user="},
                                               {"/per-user"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        StartupOptions options = startup_options(args);
        EXPECT_EQ(options.config_path, "config.json");
        EXPECT_EQ(options.config_fallback, Config::defaults());
        EXPECT_FALSE(std::filesystem::exists(dir.path / "tessaline"));
    }
    StartupOptions options = startup_options({"--per-user"});
    EXPECT_EQ(options.config_path, (dir.path / "tessaline" / "config.json").string());
    EXPECT_EQ(options.config_fallback, machine);
    EXPECT_EQ(read_all(dir.path / "tessaline" / "config.json"), render_config(machine));
    saved ? ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

TEST(MessageIntake, AppliesEveryQueuedReportInOrder) {
    TempDir dir;
    AppFixture f(dir, "127.0.0.1", "");
    CorvaneApp& app = *f.app;
    // Take over from the start-up monitor so that only these reports count.
    const std::uint64_t current = app.monitors.next();
    auto status = [&](bool a, bool b, bool c, std::uint64_t monitor) {
        return Message{Message::Status{a, b, c, monitor}};
    };

    apply_messages(app);
    EXPECT_EQ(f.flags(), Flags(false, false, false)) << "nothing applied yet";

    app.tx.send(status(true, false, true, current));
    app.tx.send(status(false, true, false, current));
    app.tx.send(status(true, true, false, current));
    apply_messages(app);
    EXPECT_EQ(f.flags(), Flags(true, true, false));
    EXPECT_FALSE(app.rx.try_recv()) << "all three taken in one intake";

    apply_messages(app);
    EXPECT_EQ(f.flags(), Flags(true, true, false)) << "no message: flags stay";

    // One queued by the monitor before it was retired: never shown.
    app.tx.send(status(false, false, true, current));
    app.tx.send(status(true, true, true, current - 1));
    apply_messages(app);
    EXPECT_EQ(f.flags(), Flags(false, false, true));
}

// The settings window's OK, without drawing a frame: the edited values go live and
// to the file, the log line says how the save went, and a monitor for the new
// values takes over.
TEST(SettingsOk, AppliesSavesLogsAndStartsAMonitorForTheNewValues) {
    const struct {
        const char* name;
        bool blocked;  // a directory where the file belongs: no save can replace it
        std::string log;
    } cases[] = {
        {"saved", false, std::string(text::log_config_updated)},
        {"cannot save", true,
         std::string(text::log_config_save_failed) + "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        AppFixture f(dir, "127.0.0.1", "");
        CorvaneApp& app = *f.app;
        const std::filesystem::path file = dir.path / "config.json";
        if (c.blocked) {
            std::filesystem::remove(file);
            std::filesystem::create_directory(file);
        }
        const Config edited{"[::1]", dir.path.string(), "讲台-2"};
        app.edit_config = edited;
        app.show_settings = true;
        const std::uint64_t monitors = app.monitors.current();

        app.click_settings_ok();
        EXPECT_EQ(app.config, edited);
        EXPECT_EQ(app.log, c.log);
        EXPECT_FALSE(app.show_settings);
        EXPECT_EQ(app.monitors.current(), monitors + 1) << "one more monitor";
        if (c.blocked) {
            EXPECT_TRUE(std::filesystem::is_directory(file));
        } else {
            EXPECT_EQ(load_config(file.string()), edited);
        }
        // Only the new monitor reports, and it checks the new path, which exists.
        EXPECT_TRUE(wait_until([&] {
            apply_messages(app);
            return app.ffmpeg_found;
        }));
    }
}

// OK with a new server while the old monitor's report already waits in the channel:
// neither that report nor any later one of the old monitor shows, for 10 s.
TEST(MonitorRetirement, AfterOkTheOldServerNeverReappears) {
    TempDir dir;
    Listener old_server;
    AppFixture f(dir, "127.0.0.1", "");
    CorvaneApp& app = *f.app;
    const Flags old_values{false, true, true}, new_values{true, false, false};

    auto deadline = Clock::now() + 2s;
    while (f.wakes->load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(f.wakes->load(), 1) << "the old monitor's first report waits";

    app.config.server_ip = "[::1]";
    app.config.ffmpeg_path = dir.path.string();
    auto ok = Clock::now();
    start_monitor(app.tx.clone(), app.monitors, app.config.server_ip, app.config.ffmpeg_path);

    std::optional<double> shown_after;
    while (Clock::now() - ok < 10s) {
        apply_messages(app);
        ASSERT_NE(f.flags(), old_values) << "at " << ms_between(ok, Clock::now()) << " ms";
        if (f.flags() == new_values && !shown_after) shown_after = ms_between(ok, Clock::now());
        if (shown_after) {
            ASSERT_EQ(f.flags(), new_values);
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(shown_after);
    EXPECT_LT(*shown_after, 200.0);
    EXPECT_GE(old_server.connections(), 2u);
}

}  // namespace
