// Starting and stopping the push against a stand-in FFmpeg (tests/support/standin_ffmpeg.cpp,
// installed as "ffmpeg") and stand-in kill tools. Every test runs in its own PID
// namespace, so the real kill tool reaches only this test's stand-ins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/app_state.h"
#include "core/config_file.h"
#include "core/monitor.h"
#include "core/stream_control.h"
#include "core/ui_text.h"
#include "own_pid_namespace.h"
#include "platform/platform.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test_support::read_all;
using test_support::wait_until;

const std::string started = std::string(text::log_started);
const std::string stopped = std::string(text::log_stopped);
const std::string exited = std::string(text::log_stream_exited);
const std::string start_failed = std::string(text::log_start_failed);

void write_file(const fs::path& path, const std::string& bytes, fs::perms perms) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, perms);
}

// This process's standard output and error go to `file` while it lives.
class OutputTo {
  public:
    explicit OutputTo(const fs::path& file) {
        std::fflush(nullptr);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (int i : {1, 2}) {
            saved_[i - 1] = ::fcntl(i, F_DUPFD_CLOEXEC, 3);
            ::dup2(fd, i);
        }
        ::close(fd);
    }
    ~OutputTo() {
        std::fflush(nullptr);
        for (int i : {1, 2}) {
            ::dup2(saved_[i - 1], i);
            ::close(saved_[i - 1]);
        }
    }
    OutputTo(const OutputTo&) = delete;
    OutputTo& operator=(const OutputTo&) = delete;

  private:
    int saved_[2] = {-1, -1};
};

bool gone(pid_t pid) {  // reaped, not merely dead
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class StreamTest : public ::testing::Test {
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
        app->ffmpeg_found = true;
    }

    void TearDown() override {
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
            std::this_thread::sleep_for(10ms);
        }
    }

    test_support::TempDir temp{"stream_test."};
    const fs::path dir = temp.path;
    fs::path standin, record;
    std::vector<pid_t> pids;
    ImGuiContext* imgui = nullptr;
    std::unique_ptr<CorvaneApp> app;
};

struct ArgsCase {
    const char* name;
    std::string server_ip, stream_path;
    const char* display;  // nullptr: unset
    std::string grab_display, address;
};

TEST_F(StreamTest, ArgumentVectorReachesFfmpegExactly) {
    const Config defaults = Config::defaults();
    const ArgsCase cases[] = {
        {"default configuration", defaults.server_ip, defaults.stream_path, ":42", ":42",
         "rtsp://192.168.1.100:8554/screen"},
        {"spaces, quotes, backslashes", "a b\"c'd\\e", "x y\\\"z' \\", ":1.0", ":1.0",
         "rtsp://a b\"c'd\\e:8554/x y\\\"z' \\"},
        {"Chinese", "服务器", "屏幕 投屏", ":42", ":42", "rtsp://服务器:8554/屏幕 投屏"},
        {"empty server_ip", "", "screen", ":42", ":42", "rtsp://:8554/screen"},
        {"empty stream_path", "127.0.0.1", "", ":42", ":42", "rtsp://127.0.0.1:8554/"},
        {"DISPLAY unset", "127.0.0.1", "screen", nullptr, ":0", "rtsp://127.0.0.1:8554/screen"},
        {"DISPLAY empty", "127.0.0.1", "screen", "", ":0", "rtsp://127.0.0.1:8554/screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.display)
            ::setenv("DISPLAY", c.display, 1);
        else
            ::unsetenv("DISPLAY");
        app->config.server_ip = c.server_ip;
        app->config.stream_path = c.stream_path;
        app->streaming = false;
        pid_t pid = start_standing();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(app->streaming);
        EXPECT_EQ(app->log, started);
        // clang-format off
        const std::vector<std::string> expected = {
            standin.string(), "-progress", "pipe:1",
            "-f", "x11grab", "-framerate", "30", "-i", c.grab_display,
            "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
            "-maxrate", "4147k", "-bufsize", "2073k",
            "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p",
            "-force_key_frames", "expr:gte(t,n_forced*1)",
            "-rtsp_transport", "tcp", "-f", "rtsp", c.address};
        // clang-format on
        EXPECT_EQ(recorded_argv(), expected);
        EXPECT_EQ(push_address(app->config), c.address);
        ::kill(pid, SIGKILL);
    }
}

// FFmpeg starts as it would from a shell: standard input and the working folder
// inherited, its report to the window's pipe, errors to the null device, nothing
// else of ours, and no signal ignored that the program itself ignores.
TEST_F(StreamTest, ChildStartsAsFromAShellWithItsReportPipedAndErrorsToNull) {
    // The program's own start-up: a write beyond the file-size limit fails instead
    // of ending it. FFmpeg, writing no file of ours, keeps the default.
    platform::prepare_process();
    // Standard input a pipe of ours, so "inherited" is told apart from /dev/null.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int saved = ::dup(0);
    ::dup2(fds[0], 0);
    fs::path previous = fs::current_path();
    fs::current_path(dir);
    start_stream(*app, app->config, app->tx);
    auto info = wait_record();
    // Back where we were: the fixture removes `dir`, and a later child would
    // inherit a working directory that no longer exists.
    fs::current_path(previous);
    ::dup2(saved, 0);
    ::close(saved);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info["fd0"], fs::read_symlink("/proc/self/fd/" + std::to_string(fds[0])).string());
    EXPECT_TRUE(info["fd1"].starts_with("pipe:")) << info["fd1"];
    EXPECT_NE(info["fd1"], info["fd0"]);
    EXPECT_EQ(info["fd2"], "/dev/null");
    EXPECT_EQ(info["extra_fds"], "0") << "descriptors of the window leaked into FFmpeg";
    EXPECT_EQ(info["cwd"], dir.string());
    EXPECT_EQ(std::stoull(info["sig_ign"], nullptr, 16) >> (SIGXFSZ - 1) & 1, 0u)
        << "FFmpeg starts ignoring SIGXFSZ: " << info["sig_ign"];
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(StreamTest, FailedCreationShowsSystemErrorAndStaysIdle) {
    fs::create_directories(dir / "a directory");
    write_file(dir / "not executable", "#!/bin/sh\n",
               fs::perms::owner_read | fs::perms::owner_write);
    write_file(dir / "not a program",
               "\x7f"
               "ELF garbage",
               fs::perms::owner_all);
    const struct {
        std::string path, error;
    } cases[] = {
        {(dir / "missing" / "ffmpeg").string(), "No such file or directory (os error 2)"},
        {"", "No such file or directory (os error 2)"},
        {(dir / "a directory").string(), "Permission denied (os error 13)"},
        {(dir / "not executable").string(), "Permission denied (os error 13)"},
        {(dir / "not a program").string(), "Exec format error (os error 8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        app->config.ffmpeg_path = c.path;
        app->ffmpeg_found = true;  // the monitor's word about an older path
        app->click_stream();
        EXPECT_FALSE(app->streaming);
        EXPECT_EQ(app->log, start_failed + c.error);
        EXPECT_EQ(app->stream_generation, 0u);
    }
}

TEST_F(StreamTest, StartClickWithoutFfmpegFoundStartsNothing) {
    app->ffmpeg_found = false;
    app->click_stream();
    EXPECT_EQ(app->log, text::log_not_installed);
    EXPECT_FALSE(app->streaming);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(record)) << "a process was started";
}

TEST_F(StreamTest, ClicksStartAndStopWithTheRealKillTool) {
    ASSERT_TRUE(in_own_pid_namespace());
    app->click_stream();
    ASSERT_TRUE(app->streaming);
    auto info = wait_record();
    ASSERT_FALSE(info.empty());
    pid_t pid = std::stoi(info["pid"]);

    app->click_stream();
    EXPECT_FALSE(app->streaming);
    EXPECT_EQ(app->log, stopped);
    // The kill tool's end of the child is no exit of its own.
    intake_after(pid);
    EXPECT_FALSE(app->streaming);
    EXPECT_EQ(app->log, stopped);
}

TEST_F(StreamTest, StopEndsThisWindowsFfmpegWhateverItsFileIsCalled) {
    ASSERT_TRUE(in_own_pid_namespace());
    // The kill tool ends the first by name; the others only the stop action's own end.
    for (const char* name : {"ffmpeg", "ffmpeg-7.1", "ffmpeg portable copy", "推流"}) {
        SCOPED_TRACE(name);
        fs::path renamed = standin.parent_path() / name;
        if (renamed != standin) fs::copy_file(standin, renamed);
        app->config.ffmpeg_path = renamed.string();
        app->streaming = false;
        pid_t pid = start_standing();
        ASSERT_GT(pid, 0);
        // The window is held up for as long as the stop takes.
        auto clicked = std::chrono::steady_clock::now();
        app->click_stream();
        EXPECT_LT(std::chrono::steady_clock::now() - clicked, 2s);
        EXPECT_TRUE(gone(pid)) << "still running, or not yet reaped, once the stop line shows";
        EXPECT_FALSE(app->streaming);
        EXPECT_EQ(app->log, stopped);
        intake_after(pid);
        EXPECT_FALSE(app->streaming);
        EXPECT_EQ(app->log, stopped);
    }
}

TEST_F(StreamTest, StopRacingTheChildsOwnEndNeitherHangsNorMisreports) {
    ASSERT_TRUE(in_own_pid_namespace());
    // Children that end by themselves at once: the stop action meets them running,
    // dying, dead but unreaped, or reaped.
    ::setenv("STANDIN_EXIT", "3", 1);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        app->streaming = false;
        fs::remove(record);
        start_stream(*app, app->config, app->tx);
        ASSERT_TRUE(app->streaming);
        if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(i / 2));
        auto stop = std::async(std::launch::async, [&] { stop_stream(*app); });
        // The window is held up for as long as the stop takes: a child already
        // reaped must not cost it the stop's whole wait.
        if (stop.wait_for(4s) != std::future_status::ready) {
            ADD_FAILURE() << "the stop holds the window up";
            if (stop.wait_for(20s) != std::future_status::ready) std::_Exit(1);
            ::unsetenv("STANDIN_EXIT");
            return;
        }
        apply_messages(*app);
        EXPECT_FALSE(app->streaming);
        EXPECT_EQ(app->log, stopped);
    }
    ::unsetenv("STANDIN_EXIT");
    for (int i = 0; i < 30; ++i) {
        apply_messages(*app);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(app->log, stopped);
}

TEST_F(StreamTest, StopEndsIdleWhateverTheKillTool) {
    // The tool writes itself, as the real one does: output nobody reads ends it
    // there, before its last act. Both streams more than a pipe holds, errors
    // first: reading the pipes one after the other deadlocks.
    const std::string seen = (dir / "tool").string();
    const std::string head =
        "#!/bin/sh\nPATH=/usr/bin:/bin\n"
        "flood() { i=0; while [ $i -lt 3000 ]; do printf '%099d\\n' 0; i=$((i+1)); done; }\n";
    const std::string finish = "echo done > " + seen + ".end\n";
    const struct {
        const char* name;
        std::string script;  // empty: no kill tool at all
    } cases[] = {
        {"failing", head + "readlink /proc/self/fd/0 > " + seen +
                        ".stdin\nprintf '%s\\n' \"$@\" > " + seen + ".args\n" +
                        "for f in /proc/$$/fd/*; do readlink $f; done > " + seen + ".fds\n" +
                        "flood >&2\nflood\n" + finish + "exit 3\n"},
        {"printing only errors", head + "flood >&2\n" + finish},
        // Its output stream closed long before its errors end.
        {"everything to its errors", head + "exec 1>&2\nflood\n" + finish},
        {"missing", ""},
        {"killed by a signal", head + "flood >&2\nflood\n" + finish + "kill -KILL $$\n"},
    };
    // Standard input a pipe of ours, so that the tool's null device is told apart
    // from an inherited one. Both its ends are open to children, as the window's
    // X connection or a probe's socket would be if someone forgot to close them.
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const std::string our_pipe = fs::read_symlink("/proc/self/fd/" + std::to_string(input[0]));
    const int own_input = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    ::dup2(input[0], 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "bin");
        fs::remove(seen + ".end");
        kill_tool_path(c.script);
        app->streaming = false;
        pid_t pid = start_standing();
        ASSERT_GT(pid, 0);
        const fs::path ours = dir / "our output";
        std::future_status stopped_in_time;
        // Outlives the capture: a stuck stop would hold up its end too.
        std::future<void> stop;
        {
            OutputTo capture(ours);
            stop = std::async(std::launch::async, [&] { stop_stream(*app); });
            stopped_in_time = stop.wait_for(20s);
        }
        if (stopped_in_time != std::future_status::ready) {
            ADD_FAILURE() << "the stop action hangs on the kill tool's output";
            std::_Exit(1);
        }
        // Nothing but the support log's one line of the stop.
        const std::string output = read_all(ours);
        EXPECT_TRUE(output.ends_with(" " + std::string(stopped) + "\n") &&
                    std::count(output.begin(), output.end(), '\n') == 1)
            << "the kill tool's output reached the program's own: " << output.substr(0, 300);
        EXPECT_EQ(fs::exists(seen + ".end"), !c.script.empty()) << "the kill tool ran to its end";
        EXPECT_FALSE(app->streaming);
        EXPECT_EQ(app->log, stopped);
        ::kill(pid, SIGKILL);
    }
    ::dup2(own_input, 0);
    for (int fd : {own_input, input[0], input[1]}) ::close(fd);
    EXPECT_EQ(read_all(seen + ".stdin"), "/dev/null\n");
    // The tool's descriptors, from its standard input on.
    const std::string tool_fds = read_all(seen + ".fds");
    EXPECT_TRUE(tool_fds.starts_with("/dev/null\n")) << tool_fds;
    EXPECT_EQ(tool_fds.find(our_pipe), std::string::npos)
        << "descriptors of the window leaked into the kill tool: " << tool_fds;
    EXPECT_EQ(read_all(seen + ".args"), "-KILL\n-x\nffmpeg\n");
}

TEST_F(StreamTest, ChildsEndIsReportedAndShown) {
    const struct {
        const char* name;
        const char* variable;
        const char* value;  // nullptr: killed by the test
        int code;
    } cases[] = {
        {"exit 0", "STANDIN_EXIT", "0", 0},
        {"exit 1", "STANDIN_EXIT", "1", 1},
        {"exit 255", "STANDIN_EXIT", "255", 255},
        {"SIGTERM", "STANDIN_SIGNAL", "15", 128 + SIGTERM},
        {"SIGKILL from outside", nullptr, nullptr, 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.variable) ::setenv(c.variable, c.value, 1);
        app->streaming = false;
        pid_t pid = start_standing();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(app->streaming);
        if (!c.variable) ::kill(pid, SIGKILL);
        ASSERT_TRUE(wait_until([&] {
            apply_messages(*app);
            return !app->streaming;
        })) << "the end was not reported";
        EXPECT_EQ(app->log, exited + std::to_string(c.code));
        EXPECT_TRUE(wait_until([&] { return gone(pid); })) << "left a zombie";
        if (c.variable) ::unsetenv(c.variable);
    }
}

TEST_F(StreamTest, ReportAboutAnEarlierStreamChangesNothing) {
    kill_tool_path("");  // no kill tool: the stop action alone ends its own child

    // Ended after a stop: the idle state keeps its stop line.
    pid_t first = start_standing();
    stop_stream(*app);
    ::kill(first, SIGKILL);
    intake_after(first);
    EXPECT_FALSE(app->streaming);
    EXPECT_EQ(app->log, stopped);

    // Ended while a newer stream runs: the newer one stays.
    pid_t second = start_standing();
    stop_stream(*app);
    pid_t third = start_standing();
    ASSERT_TRUE(app->streaming);
    ::kill(second, SIGKILL);
    intake_after(second);
    EXPECT_TRUE(app->streaming);
    EXPECT_EQ(app->log, started);

    ::kill(third, SIGKILL);
    intake_after(third);
    EXPECT_FALSE(app->streaming);
    EXPECT_EQ(app->log, exited + "137");
}

// The stand-in pushes frames, then ends as `end` says ("exit N", "signal N") or,
// with nothing, goes on without a new frame until it is killed.
void standin_pushes(int frames, const std::string& end = "") {
    if (frames > 0)
        ::setenv("STANDIN_FRAMES", std::to_string(frames).c_str(), 1);
    else
        ::unsetenv("STANDIN_FRAMES");
    ::unsetenv("STANDIN_EXIT");
    ::unsetenv("STANDIN_SIGNAL");
    if (end.starts_with("exit ")) ::setenv("STANDIN_EXIT", end.substr(5).c_str(), 1);
    if (end.starts_with("signal ")) ::setenv("STANDIN_SIGNAL", end.substr(7).c_str(), 1);
}

class RestoreTest : public StreamTest {
  protected:
    // The window's monitor retired: the test says what the server does.
    void SetUp() override {
        StreamTest::SetUp();
        app->monitors.next();
    }
    void TearDown() override {
        standin_pushes(0);
        StreamTest::TearDown();
    }
    // The window's intake until `done`, or `limit` passed.
    template <class Pred>
    bool pump_until(Pred done, std::chrono::milliseconds limit = 5s) {
        return wait_until(
            [&] {
                apply_messages(*app);
                return done();
            },
            limit);
    }
    // The pid of the next FFmpeg started, and when it was seen.
    std::pair<pid_t, std::chrono::steady_clock::time_point> next_start(
        std::chrono::milliseconds limit = 5s) {
        if (!pump_until([&] { return fs::exists(record); }, limit)) return {-1, {}};
        auto seen = std::chrono::steady_clock::now();
        pid_t pid = std::stoi(wait_record()["pid"]);
        fs::remove(record);
        return {pid, seen};
    }
    bool ours_running() const { return app->child != nullptr; }
};

// Once the room has had the picture, any end its stop did not ask for starts the
// push again, with what it was started with, the first try within a second;
// the log says why and which try, the button stays on stop, and never do two
// of ours run at once.
TEST_F(RestoreTest, PushTheRoomHadComesBackAfterAnyEnd) {
    const std::string config_before = app->config.server_ip;
    const struct {
        const char* name;
        std::string end;
        int code;
    } cases[] = {
        {"ends cleanly, as a grabber on a lock screen", "exit 0", 0},
        {"fails, as on a reset connection", "exit 1", 1},
        {"crashes", "signal 11", 128 + SIGSEGV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->streaming = false;
        standin_pushes(5, c.end);
        fs::remove(record);
        app->click_stream();
        ASSERT_TRUE(app->streaming);
        auto [first, first_at] = next_start();
        ASSERT_GT(first, 0);
        pids.push_back(first);
        const std::vector<std::string> argv = recorded_argv();
        app->config.server_ip = "127.0.0.2";  // saved mid-push: not for this push
        standin_pushes(5);                    // the next one goes on
        ASSERT_TRUE(pump_until([&] { return app->restore_try == 1; })) << app->log;
        auto cut_at = std::chrono::steady_clock::now();
        EXPECT_TRUE(app->streaming);
        EXPECT_EQ(app->log, std::string(text::log_cut_exited) + std::to_string(c.code) +
                                "，正在恢复推流，第 1 次尝试...");
        auto [second, restarted] = next_start();
        ASSERT_GT(second, 0) << "no new start";
        pids.push_back(second);
        EXPECT_LT(restarted - cut_at, 1s);
        EXPECT_TRUE(gone(first));
        EXPECT_EQ(recorded_argv(), argv) << "not started again as it was";
        ASSERT_TRUE(pump_until([&] { return app->log == text::log_restored; })) << app->log;
        EXPECT_EQ(app->restore_try, 0);
        EXPECT_TRUE(app->streaming);
        app->click_stream();
        EXPECT_TRUE(gone(second));
        app->config.server_ip = config_before;
    }
}

// A server back after its restart may refuse for a while: the tries go on, the
// first within a second, then no more than 3 s apart, until one gets through.
TEST_F(RestoreTest, RefusedTriesGoOnAtMostThreeSecondsApart) {
    standin_pushes(5, "exit 1");
    app->click_stream();
    auto [pushing, at] = next_start();
    ASSERT_GT(pushing, 0);
    standin_pushes(0, "exit 1");  // refused before any frame
    auto last = at;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        SCOPED_TRACE(attempt);
        auto [pid, seen] = next_start(5s);
        ASSERT_GT(pid, 0) << app->log;
        pids.push_back(pid);
        EXPECT_LT(seen - last, attempt == 1 ? 1s : 3500ms);
        last = seen;
        if (attempt == 3) standin_pushes(5);  // the fourth, 3 s later, gets through
    }
    ASSERT_TRUE(pump_until([&] { return app->log == text::log_restored; })) << app->log;
    EXPECT_TRUE(app->streaming);
}

// A running FFmpeg that sends no new frame for a while is ended and started
// again; one that never sent any is left to end by itself.
TEST_F(RestoreTest, StuckFfmpegIsEndedAndStartedAgainOnceTheRoomHadIt) {
    app->stall_after = 300ms;
    standin_pushes(0);
    app->click_stream();
    auto [connecting, at] = next_start();
    ASSERT_GT(connecting, 0);
    std::this_thread::sleep_for(1s);
    apply_messages(*app);
    EXPECT_EQ(::kill(connecting, 0), 0) << "one that never got going was ended";
    EXPECT_EQ(app->log, started);
    stop_stream(*app);

    standin_pushes(5);
    app->click_stream();
    auto [stuck, since] = next_start();
    ASSERT_GT(stuck, 0);
    ASSERT_TRUE(pump_until([&] { return app->restore_try == 1; }, 2s)) << app->log;
    EXPECT_EQ(app->log, std::string(text::log_cut_stalled) + "，正在恢复推流，第 1 次尝试...");
    auto [next, restarted] = next_start(2s);
    ASSERT_GT(next, 0) << "the stuck one was not started again: " << app->log;
    pids.push_back(next);
    EXPECT_TRUE(gone(stuck));
    EXPECT_GE(restarted - since, 300ms);
    EXPECT_TRUE(app->streaming);
    app->click_stream();
}

// A stop click, even while a try waits, ends it all: nothing of ours starts again.
// Nor after the window has closed mid-wait.
TEST_F(RestoreTest, NothingStartsAgainAfterAStopOrTheWindowsEnd) {
    kill_tool_path("");
    for (bool close_window : {false, true}) {
        SCOPED_TRACE(close_window ? "window closed" : "stop clicked");
        standin_pushes(5, "exit 1");
        app->streaming = false;
        app->click_stream();
        auto [pushing, at] = next_start();
        ASSERT_GT(pushing, 0);
        standin_pushes(0, "exit 1");
        // The second try waits a second: time enough to click.
        ASSERT_TRUE(pump_until([&] { return app->restore_try == 2 && app->waiting; }, 3s))
            << app->log;
        if (close_window) {
            app.reset();
        } else {
            app->click_stream();
            EXPECT_FALSE(app->streaming);
            EXPECT_EQ(app->log, stopped);
        }
        fs::remove(record);
        for (int i = 0; i < 40; ++i) {
            if (app) apply_messages(*app);
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_FALSE(fs::exists(record)) << "an FFmpeg was started after the end";
        if (app) {
            EXPECT_EQ(app->log, stopped);
        }
    }
}

// The monitor's word on the push's server: the room is not getting the picture
// while it is away; back, the log says so, and a try that waits starts at once.
TEST_F(RestoreTest, MonitorsWordOnTheServerIsShownAndBringsTheNextTryForward) {
    auto report = [&](bool open) {
        Message::Status status{true, open, open, app->monitors.current()};
        app->tx.send(Message{status});
        apply_messages(*app);
    };
    report(true);
    // The report has the FFmpeg asked what it knows: its answer taken in before the
    // test sets the stand-in's environment, which that start reads.
    ASSERT_TRUE(pump_until([&] { return app->frame_options.known(app->config.ffmpeg_path); }));
    standin_pushes(5);
    app->click_stream();
    pid_t pushing = next_start().first;
    ASSERT_GT(pushing, 0);
    ASSERT_TRUE(pump_until([&] { return app->reached; }));
    report(false);
    EXPECT_EQ(app->log, text::log_server_lost);
    report(true);
    EXPECT_EQ(app->log, text::log_server_back);
    // Settings saved for another server: its monitor says nothing of this push.
    app->config.server_ip = "127.0.0.2";
    report(false);
    EXPECT_EQ(app->log, text::log_server_back);
    app->config.server_ip = app->pushed.server_ip;
    report(true);

    // Cut, the server away, and the third try waiting its 2 s: the server's
    // return starts it at once.
    standin_pushes(0, "exit 1");
    ::kill(pushing, SIGKILL);
    report(false);
    ASSERT_TRUE(pump_until([&] { return app->restore_try == 3 && app->waiting; }, 4s)) << app->log;
    EXPECT_TRUE(app->log.ends_with("第 3 次尝试...")) << "the cut line gave way: " << app->log;
    fs::remove(record);
    auto back = std::chrono::steady_clock::now();
    report(true);
    auto [pid, seen] = next_start(3s);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
    EXPECT_LT(seen - back, 1s);
    EXPECT_TRUE(app->log.starts_with(text::log_cut_exited)) << app->log;
    app->click_stream();
}

}  // namespace

// What a window open all day does many times over: start and stop (with and
// without a kill tool), pushes that end by themselves, saves that work and saves
// that fail, reads, font mappings and probes. Afterwards it holds the descriptors
// it held before, and no more, and has no child left.
TEST_F(StreamTest, ManyStartsStopsSavesAndReadsLeaveNoDescriptorOrChild) {
    ASSERT_TRUE(in_own_pid_namespace());
    // By what they point at.
    auto open_fds = [] {
        std::map<std::string, std::string> fds;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            fds[e.path().filename()] = fs::read_symlink(e.path(), ec).string();
        }
        return fds;
    };
    // The window's monitor stops, after the probe it may be in, so that every
    // socket counted is the test's.
    app->monitors.next();
    ASSERT_TRUE(wait_until([&] {
        for (const auto& [fd, target] : open_fds())
            if (target.starts_with("socket:")) return false;
        return true;
    }));
    const std::string path = (dir / "config.json").string();
    fs::create_directories(dir / "blocked" / "config.json");
    const std::string blocked = (dir / "blocked" / "config.json").string();
    const std::string real_path = ::getenv("PATH");
    auto before = open_fds();

    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        if (i % 2)
            kill_tool_path("");
        else
            ::setenv("PATH", real_path.c_str(), 1);
        app->streaming = false;
        ASSERT_GT(start_standing(), 0);
        stop_stream(*app);
        ::setenv("STANDIN_EXIT", "0", 1);
        start_stream(*app, app->config, app->tx);
        ::unsetenv("STANDIN_EXIT");
        ASSERT_TRUE(wait_until([&] {
            apply_messages(*app);
            return !app->streaming;
        }));

        EXPECT_EQ(save_config(Config::defaults(), path), std::nullopt);
        EXPECT_NE(save_config(Config::defaults(), blocked), std::nullopt);
        EXPECT_EQ(load_config(path), Config::defaults());
        EXPECT_FALSE(platform::read_file(dir.string()));
        EXPECT_TRUE(platform::map_file(standin.string()));
        EXPECT_FALSE(platform::map_file(dir.string()));
        EXPECT_FALSE(check_server("127.0.0.1"));
    }
    // A push's report pipe goes with the reader that reads it to its end.
    EXPECT_TRUE(wait_until([&] { return open_fds() == before; }));
    EXPECT_EQ(open_fds(), before);

    // At the descriptor limit, with room for one pipe of the two the kill tool
    // needs: the stop still ends the child and gives back what it took.
    pid_t child = start_standing();
    ASSERT_GT(child, 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit tight = limit;
    tight.rlim_cur = 0;
    for (int free = 0; free < 2; ++tight.rlim_cur)
        free += ::fcntl(static_cast<int>(tight.rlim_cur), F_GETFD) == -1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    stop_stream(*app);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_TRUE(gone(child));
    EXPECT_EQ(app->log, stopped);
    // What the push held goes with it, and the kill tool leaves nothing behind.
    EXPECT_TRUE(wait_until([&] { return open_fds() == before; }));
    EXPECT_EQ(open_fds(), before);
    // Every child reaped: none running, none left a zombie.
    EXPECT_TRUE(wait_until([] {
        siginfo_t info{};
        return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
    })) << "a child of the window is left";
}

namespace {

using platform::DesktopRect;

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

const DesktopRect xga{0, 0, 1024, 768}, hd{0, 0, 1280, 720}, full_hd{0, 0, 1920, 1080};

TEST(DesktopMoved, OnlyTheCurrentPushOnAnotherDesktop) {
    const struct {
        const char* name;
        bool streaming;
        std::uint64_t stream;  // the current one is 2
        std::optional<DesktopRect> pushed, now;
        bool moved;
    } cases[] = {
        {"same desktop", true, 2, xga, xga, false},
        {"larger", true, 2, xga, full_hd, true},
        {"smaller", true, 2, full_hd, hd, true},
        {"same size, moved left", true, 2, xga, DesktopRect{-1024, 0, 1024, 768}, true},
        {"same size, moved up", true, 2, xga, DesktopRect{0, -1, 1024, 768}, true},
        {"not pushing", false, 2, xga, hd, false},
        {"an earlier push", true, 1, xga, hd, false},
        {"push's desktop unknown", true, 2, std::nullopt, hd, false},
        {"desktop unreadable now", true, 2, xga, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamState state;
        state.streaming = c.streaming;
        state.stream_generation = 2;
        state.desktop = c.pushed;
        EXPECT_EQ(desktop_moved(state, c.stream, c.now), c.moved);
    }
}

class DesktopChangeTest : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        desktop.set(xga);
        app->open_desktop = desktop.opener();
        app->desktop_settle = 10ms;
    }

    // The window's intake until the push has started again, or `limit` passed.
    bool restarted(std::uint64_t from, std::chrono::milliseconds limit = 3s) {
        return wait_until(
            [&] {
                apply_messages(*app);
                return app->stream_generation != from;
            },
            limit);
    }
    // The intake over many of the watch's looks; the push's generation then.
    std::uint64_t settled() {
        for (int i = 0; i < 20; ++i) {
            apply_messages(*app);
            std::this_thread::sleep_for(10ms);
        }
        return app->stream_generation;
    }

    FakeDesktop desktop;
};

TEST_F(DesktopChangeTest, ChangeMidPushRestartsOnlyThisWindowsFfmpegAsItWasStarted) {
    ASSERT_TRUE(in_own_pid_namespace());
    // Someone else's FFmpeg, which a restart must leave alone, and a kill tool
    // that would say if it ran.
    pid_t other = ::fork();
    if (other == 0) {
        char* no_record[] = {nullptr};
        ::execle(standin.c_str(), "ffmpeg", static_cast<char*>(nullptr), no_record);
        ::_exit(127);
    }
    pids.push_back(other);
    kill_tool_path("#!/bin/sh\necho ran >> " + (dir / "kill-tool-ran").string() + "\n");

    pid_t first = start_standing();
    ASSERT_GT(first, 0);
    const std::vector<std::string> first_argv = recorded_argv();
    // The first push's arguments but the ceiling, which is that of the new picture.
    auto with_ceiling_of = [&](DesktopRect next) {
        std::vector<std::string> want = first_argv,
                                 rate = ffmpeg_arguments(Config::defaults(), next);
        for (const char* name : {"-maxrate", "-bufsize"})
            *(std::find(want.begin(), want.end(), name) + 1) =
                *(std::find(rate.begin(), rate.end(), name) + 1);
        return want;
    };
    // Settings saved mid-push apply from the next click, not to this push.
    app->config.server_ip = "127.0.0.2";

    std::uint64_t before = app->stream_generation;
    for (DesktopRect next : {hd, full_hd, xga}) {
        SCOPED_TRACE(std::to_string(next.width) + "x" + std::to_string(next.height));
        std::uint64_t pushing = app->stream_generation;
        fs::remove(record);
        desktop.set(next);
        ASSERT_TRUE(restarted(pushing)) << "no restart for a new desktop";
        auto info = wait_record();
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(recorded_argv(), with_ceiling_of(next));
        EXPECT_TRUE(app->streaming) << "the stop button must stay";
        EXPECT_EQ(app->log, text::log_desktop_changed);
        EXPECT_EQ(app->desktop, next);
        EXPECT_EQ(settled(), pushing + 1) << "one push per change, none while it stays";
    }
    EXPECT_EQ(app->stream_generation, before + 3);
    EXPECT_TRUE(gone(first)) << "the first push's FFmpeg was not ended";
    EXPECT_FALSE(fs::exists(dir / "kill-tool-ran")) << "a restart ran the kill tool";
    EXPECT_EQ(::kill(other, 0), 0) << "a restart ended someone else's FFmpeg";

    pid_t last = std::stoi(wait_record()["pid"]);
    app->click_stream();
    EXPECT_FALSE(app->streaming);
    EXPECT_EQ(app->log, stopped);
    EXPECT_TRUE(gone(last));
    EXPECT_TRUE(wait_until([&] { return desktop.open_readers() == 0; }))
        << "the desktop is still watched after the stop";
    desktop.set(hd);
    EXPECT_EQ(settled(), before + 3);
    EXPECT_EQ(app->log, stopped);
}

TEST_F(DesktopChangeTest, ChangesInQuickSuccessionEndInOnePushOfTheLast) {
    app->desktop_settle = 100ms;
    pid_t first = start_standing();
    ASSERT_GT(first, 0);
    const std::uint64_t pushing = app->stream_generation;
    // Gone and back before the watch has seen it twice: nothing to restart for.
    desktop.set(hd);
    std::this_thread::sleep_for(20ms);
    desktop.set(xga);
    EXPECT_EQ(settled(), pushing);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(settled(), pushing);

    desktop.set(hd);
    std::this_thread::sleep_for(20ms);
    desktop.set(full_hd);
    ASSERT_TRUE(restarted(pushing));
    EXPECT_EQ(app->desktop, full_hd);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(settled(), pushing + 1);
}

TEST_F(DesktopChangeTest, EndCausedByTheChangeRestartsAndAnyOtherShowsTheExitLine) {
    ASSERT_TRUE(in_own_pid_namespace());
    // Too slow to settle to see it: only the end's own report can tell.
    app->desktop_settle = std::chrono::hours(1);
    const struct {
        const char* name;
        std::optional<DesktopRect> at_end;
        bool restart;
    } cases[] = {
        {"grabber ended by a smaller desktop", hd, true},
        {"ended on the same desktop", xga, false},
        {"ended with the desktop unreadable", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.set(xga);
        app->streaming = false;
        pid_t pid = start_standing();
        ASSERT_GT(pid, 0);
        std::uint64_t pushing = app->stream_generation;
        desktop.set(c.at_end);
        fs::remove(record);
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(wait_until([&] {
            apply_messages(*app);
            return app->stream_generation != pushing || !app->streaming;
        })) << "the end was not reported";
        EXPECT_EQ(app->streaming, c.restart);
        EXPECT_EQ(app->log, c.restart ? std::string(text::log_desktop_changed) : exited + "137");
        if (c.restart) {
            EXPECT_FALSE(wait_record().empty()) << "no new FFmpeg";
            stop_stream(*app);
        }
        EXPECT_TRUE(wait_until([&] { return desktop.open_readers() == 0; }))
            << "the desktop is still watched with no push";
    }
}

TEST_F(DesktopChangeTest, ChangeWithNoPushStartsNothingAndNothingWatches) {
    EXPECT_EQ(desktop.open_readers(), 0);
    desktop.set(hd);
    EXPECT_EQ(settled(), 0u);
    EXPECT_FALSE(fs::exists(record)) << "a process was started";
    EXPECT_EQ(app->log, text::log_waiting);
    EXPECT_EQ(desktop.open_readers(), 0);
}

TEST_F(DesktopChangeTest, RestartThatCannotStartShowsTheFailureAndTheStartButton) {
    pid_t pid = start_standing();
    ASSERT_GT(pid, 0);
    std::uint64_t pushing = app->stream_generation;
    fs::remove(standin);
    desktop.set(full_hd);
    ASSERT_TRUE(wait_until([&] {
        apply_messages(*app);
        return !app->streaming;
    })) << "the restart's failure was not shown";
    EXPECT_EQ(app->log, start_failed + "No such file or directory (os error 2)");
    EXPECT_EQ(app->stream_generation, pushing);
    EXPECT_TRUE(gone(pid));
    EXPECT_TRUE(wait_until([&] { return desktop.open_readers() == 0; }));
    // The next click starts a push afresh.
    fs::copy_file(STANDIN_FFMPEG, standin);
    app->ffmpeg_found = true;  // the monitor's reports came in while the file was gone
    app->click_stream();
    EXPECT_TRUE(app->streaming);
    EXPECT_EQ(app->log, started);
    EXPECT_FALSE(wait_record().empty());
}

}  // namespace

namespace {

std::string filter_of(const std::vector<std::string>& argv) {
    auto it = std::find(argv.begin(), argv.end(), "-vf");
    return it == argv.end() || it + 1 == argv.end() ? "(none)" : *(it + 1);
}

}  // namespace

// The push follows the desktop's size: a new desktop larger than 1080p is scaled
// down to fit it, a smaller one is padded again.
TEST_F(DesktopChangeTest, NewDesktopLargerThan1080pIsPushedScaledAndASmallerOnePadded) {
    pid_t first = start_standing();
    ASSERT_GT(first, 0);
    EXPECT_EQ(filter_of(recorded_argv()), "pad=ceil(iw/2)*2:ceil(ih/2)*2");
    const struct {
        DesktopRect desktop;
        const char* filter;
    } steps[] = {
        {{0, 0, 3840, 2160}, "scale=1920:1080:flags=bilinear"},
        {{0, 0, 2647, 768}, "scale=1920:558:flags=bilinear"},
        {xga, "pad=ceil(iw/2)*2:ceil(ih/2)*2"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.filter);
        std::uint64_t pushing = app->stream_generation;
        fs::remove(record);
        desktop.set(step.desktop);
        ASSERT_TRUE(restarted(pushing));
        ASSERT_FALSE(wait_record().empty());
        EXPECT_EQ(filter_of(recorded_argv()), step.filter);
    }
    app->click_stream();
}

// The window asks its FFmpeg which pass-through option it knows as soon as the
// file is there, and a click after the answer passes it on; a click before the
// answer, or for an FFmpeg that knows neither, still starts the push.
TEST_F(StreamTest, ClickPassesTheOptionItsFfmpegKnowsAndStartsWithoutAnAnswer) {
    const struct {
        const char* knows;
        std::vector<std::string> option;
    } cases[] = {
        {"vsync", {"-vsync", "passthrough"}},
        {"fps_mode,vsync", {"-fps_mode", "passthrough"}},
        {"fps_mode", {"-fps_mode", "passthrough"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knows);
        ::setenv("STANDIN_KNOWS", c.knows, 1);
        // A stand-in file of its own for each case: a new file is asked anew.
        fs::path file = dir / (std::string("ffmpeg-") + c.knows) / "ffmpeg";
        fs::create_directories(file.parent_path());
        fs::copy_file(STANDIN_FFMPEG, file);
        app->config.ffmpeg_path = file.string();

        // Before any answer: started without the option.
        pid_t early = start_standing();
        ASSERT_GT(early, 0);
        std::vector<std::string> argv = recorded_argv();
        EXPECT_EQ(std::count(argv.begin(), argv.end(), "passthrough"), 0);
        app->click_stream();
        EXPECT_FALSE(app->streaming);

        // The status report that finds the file asks it, off the GUI thread.
        app->tx.send(Message{Message::Status{true, true, true, app->monitors.current()}});
        ASSERT_TRUE(wait_until([&] {
            apply_messages(*app);
            return app->frame_options.known(file.string()).has_value();
        })) << "no answer from the FFmpeg";
        pid_t pid = start_standing();
        ASSERT_GT(pid, 0);
        argv = recorded_argv();
        auto at = std::find(argv.begin(), argv.end(), "-rtsp_transport");
        ASSERT_NE(at, argv.end());
        EXPECT_EQ(std::vector<std::string>(at - static_cast<long>(c.option.size()), at), c.option);
        EXPECT_TRUE(app->streaming);
        app->click_stream();
    }
    ::unsetenv("STANDIN_KNOWS");
}

// The real run: a stand-in FFmpeg that knows only -vsync, and one that never ends.
TEST(RunProgram, RealFfmpegAnswersAndOneThatHangsIsEnded) {
    test_support::TempDir dir;
    fs::path record = dir.path / "record";
    ::setenv("STANDIN_RECORD", record.c_str(), 1);
    ::setenv("STANDIN_KNOWS", "vsync", 1);
    auto run = [](const std::string& program, const std::vector<std::string>& args) {
        return run_program(program, args, 10s);
    };
    EXPECT_EQ(ask_frame_option(STANDIN_FFMPEG, run), FrameOption::vsync);
    EXPECT_EQ(read_all(dir.path / "record.asked"), "fps_mode\nvsync\n");
    ::setenv("STANDIN_KNOWS", "fps_mode,vsync", 1);
    EXPECT_EQ(ask_frame_option(STANDIN_FFMPEG, run), FrameOption::fps_mode);
    ::unsetenv("STANDIN_KNOWS");

    EXPECT_EQ(run_program((dir.path / "missing").string(), {"-version"}, 10s), std::nullopt);
    // No "-version": the stand-in waits to be killed; the time-out ends it.
    EXPECT_EQ(run_program(STANDIN_FFMPEG, {"-i", "desktop"}, 100ms), std::nullopt);
    ::unsetenv("STANDIN_RECORD");
}
