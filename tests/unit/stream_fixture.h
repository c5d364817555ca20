// What the push's tests share: a window state pushing with a stand-in FFmpeg
// (tests/support/standin_ffmpeg.cpp, installed as "ffmpeg"), stand-in kill tools,
// and a desktop the test resizes. Every test runs in its own PID namespace, so the
// real kill tool reaches only this test's stand-ins.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "core/ui_text.h"
#include "platform/platform.h"
#include "test_support.h"

namespace test_support {

namespace fs = std::filesystem;
using platform::DesktopRect;

inline const std::string started = std::string(text::log_started);
inline const std::string stopped = std::string(text::log_stopped);
inline const std::string exited = std::string(text::log_stream_exited);
inline const std::string start_failed = std::string(text::log_start_failed);

inline const DesktopRect xga{0, 0, 1024, 768}, hd{0, 0, 1280, 720}, full_hd{0, 0, 1920, 1080};

inline void write_file(const fs::path& path, const std::string& bytes, fs::perms perms) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, perms);
}

inline bool gone(pid_t pid) {  // reaped, not merely dead
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The stand-in pushes frames, then ends as `end` says ("exit N", "signal N") or,
// with nothing, goes on without a new frame until it is killed.
inline void standin_pushes(int frames, const std::string& end = "") {
    if (frames > 0)
        ::setenv("STANDIN_FRAMES", std::to_string(frames).c_str(), 1);
    else
        ::unsetenv("STANDIN_FRAMES");
    ::unsetenv("STANDIN_EXIT");
    ::unsetenv("STANDIN_SIGNAL");
    if (end.starts_with("exit ")) ::setenv("STANDIN_EXIT", end.substr(5).c_str(), 1);
    if (end.starts_with("signal ")) ::setenv("STANDIN_SIGNAL", end.substr(7).c_str(), 1);
}

// A desktop the test resizes, read and waited for the way the push does the real one.
class FakeDesktop {
  public:
    void set(std::optional<DesktopRect> rect) {
        std::lock_guard lock(shared_->mutex);
        shared_->rect = rect;
        ++shared_->changes;
        shared_->changed.notify_all();
    }
    // Readers open now: a push's watchers hold one while they look.
    int open_readers() const { return shared_->open.load(); }
    std::function<std::unique_ptr<platform::DesktopReader>()> opener() const {
        return [shared = shared_] { return std::make_unique<Reader>(shared); };
    }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<DesktopRect> rect;
        int changes = 0;
        std::atomic<int> open{0};
    };
    // Tells of every change made since it was opened or last told, as X does.
    struct Reader : platform::DesktopReader {
        explicit Reader(std::shared_ptr<Shared> s) : shared(std::move(s)) {
            ++shared->open;
            std::lock_guard lock(shared->mutex);
            told = shared->changes;
        }
        ~Reader() override { --shared->open; }
        std::optional<DesktopRect> read() override {
            std::lock_guard lock(shared->mutex);
            return shared->rect;
        }
        bool wait(std::chrono::milliseconds timeout) override {
            std::unique_lock lock(shared->mutex);
            auto news = [&] { return stopped || shared->changes != told; };
            if (timeout == forever)
                shared->changed.wait(lock, news);
            else
                shared->changed.wait_for(lock, timeout, news);
            told = shared->changes;
            return !stopped;
        }
        void stop() override {
            std::lock_guard lock(shared->mutex);
            stopped = true;
            shared->changed.notify_all();
        }
        std::shared_ptr<Shared> shared;
        int told = 0;
        bool stopped = false;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// What the server says of who publishes on the push's path, as the test sets it,
// and what the push asked it with.
struct RoomScript {
    std::mutex mutex;
    RoomHolder answer = RoomHolder::unknown;
    std::vector<std::pair<Config, PushClaim>> asked;

    void answer_with(RoomHolder holder) {
        std::lock_guard lock(mutex);
        answer = holder;
    }
    std::vector<std::pair<Config, PushClaim>> questions() {
        std::lock_guard lock(mutex);
        return asked;
    }
};

class StreamFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Awkward on purpose: the program path must reach the system unchanged.
        fs::path standin_dir = dir / "dir with space 'q' \"dq\" \\ 中文";
        fs::create_directories(standin_dir);
        standin = standin_dir / "ffmpeg";
        fs::copy_file(STANDIN_FFMPEG, standin);
        record = dir / "record";
        ::setenv("STANDIN_RECORD", record.c_str(), 1);
        ::setenv("DISPLAY", ":42", 1);

        std::ofstream(dir / "config.json")
            << R"({"server_ip": "127.0.0.1", "ffmpeg_path": "/nonexistent", "stream_path": "screen"})";
        imgui = ImGui::CreateContext();
        gui::CreationContext context{imgui, [] {}};
        StartupOptions options;
        options.font_candidates = {};
        options.config_path = (dir / "config.json").string();
        app = CorvaneApp::create(context, options);
        app->config.ffmpeg_path = standin.string();
        // The picture alone, as before the sound came in; the sound's tests turn
        // it on, with a capture of their own: never the machine's.
        app->config.push_sound = false;
        app->open_sound = [] { return platform::SoundOpen{nullptr, "no sound in this test"}; };
        app->ffmpeg_found = true;
        app->ask_room = [script = room](const Config& config, const PushClaim& mine) {
            std::lock_guard lock(script->mutex);
            script->asked.emplace_back(config, mine);
            return script->answer;
        };
    }

    void TearDown() override {
        standin_pushes(0);
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        app.reset();
        ImGui::DestroyContext(imgui);
    }

    // What the stand-in of the latest start recorded: its details and its argv.
    std::map<std::string, std::string> wait_record() {
        std::map<std::string, std::string> info;
        if (!wait_until([&] { return fs::exists(record); })) return info;
        std::istringstream lines(read_all(record));
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            info[line.substr(0, eq)] = line.substr(eq + 1);
        }
        pids.push_back(std::stoi(info["pid"]));
        return info;
    }
    std::vector<std::string> recorded_argv() {
        std::vector<std::string> argv;
        std::string all = read_all(record.string() + ".argv");
        for (std::size_t at = 0; at < all.size();) {
            auto end = all.find('\0', at);
            argv.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return argv;
    }
    // Starts a stream that stays up and hands back its stand-in's pid.
    pid_t start_standing() {
        fs::remove(record);
        start_stream(*app, app->config, app->tx);
        auto info = wait_record();
        return info.empty() ? -1 : std::stoi(info["pid"]);
    }

    // Kill tools on a PATH of our own.
    void kill_tool_path(const std::string& script) {
        fs::path bin = dir / "bin";
        fs::create_directories(bin);
        if (!script.empty()) write_file(bin / "pkill", script, fs::perms::owner_all);
        ::setenv("PATH", bin.c_str(), 1);
    }

    // The window's intake for a while after `pid` was reaped and its report sent.
    void intake_after(pid_t pid) {
        ASSERT_TRUE(wait_until([&] { return gone(pid); })) << "child " << pid << " not reaped";
        for (int i = 0; i < 30; ++i) {
            apply_messages(*app);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The window's intake until `done`, or `limit` passed.
    template <class Pred>
    bool pump_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return wait_until(
            [&] {
                apply_messages(*app);
                return done();
            },
            limit);
    }
    // The pid of the next FFmpeg started, and when it was seen.
    std::pair<pid_t, std::chrono::steady_clock::time_point> next_start(
        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        if (!pump_until([&] { return fs::exists(record); }, limit)) return {-1, {}};
        auto seen = std::chrono::steady_clock::now();
        pid_t pid = std::stoi(wait_record()["pid"]);
        fs::remove(record);
        return {pid, seen};
    }
    // The window's intake until the push has started again, or `limit` passed.
    bool restarted(std::uint64_t from, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
        return pump_until([&] { return app->stream_generation != from; }, limit);
    }
    // The intake over many of the watch's looks; the push's generation then.
    std::uint64_t settled() {
        for (int i = 0; i < 20; ++i) {
            apply_messages(*app);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return app->stream_generation;
    }
    // The push reads the test's desktop, and takes a new one after `settle`.
    void use_fake_desktop(std::chrono::milliseconds settle = std::chrono::milliseconds(10)) {
        desktop.set(xga);
        app->open_desktop = desktop.opener();
        app->desktop_settle = settle;
    }

    TempDir temp{"stream_test."};
    const fs::path dir = temp.path;
    fs::path standin, record;
    std::vector<pid_t> pids;
    ImGuiContext* imgui = nullptr;
    std::unique_ptr<CorvaneApp> app;
    FakeDesktop desktop;
    std::shared_ptr<RoomScript> room = std::make_shared<RoomScript>();
};

}  // namespace test_support
