// The push's FFmpeg and its watchers: the command line as FFmpeg receives it, how
// it is started, what its progress report says, when it counts as flowing or
// stuck, that its end is told after its first frames, the desktop watch, and that
// many pushes leave nothing behind.
#include "core/push_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/addresses.h"
#include "core/config_file.h"
#include "core/ffmpeg_probe.h"
#include "core/monitor.h"
#include "core/stream_control.h"
#include "own_pid_namespace.h"
#include "stream_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

namespace {

TEST(PushProcess, ProgressLinesGiveTheFrameCount) {
    const struct {
        const char* line;
        std::optional<std::int64_t> frames;
    } cases[] = {
        {"frame=123", 123},          {"frame=0", 0},
        {"frame=   7", 7},           {"frame=", std::nullopt},
        {"frame=12x", std::nullopt}, {"frame=-1", std::nullopt},
        {"fps=30.00", std::nullopt}, {"progress=continue", std::nullopt},
        {" frame=1", std::nullopt},  {"frame=99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_frames(c.line), c.frames) << c.line;
}

// An FFmpeg of the test's own, as the watchers see one: its report comes line by
// line, `every` apart, after `first_after`; the last line again and again if
// `repeat_last`; then its report ends, or is held open (as by a child of its own)
// if `held_open`, until it is ended. It ends by itself at once with `exits`, or
// only when ended.
struct Script {
    std::vector<std::string> lines;
    std::chrono::milliseconds first_after{0}, every{30};
    bool repeat_last = false;
    bool held_open = false;
    std::optional<int> exits;
    std::string errors;  // its standard error, all at once, `first_after` in
};

class ScriptedChild : public platform::Child {
  public:
    explicit ScriptedChild(Script script) : script_(std::move(script)) {}
    int wait() override {
        if (script_.exits) return *script_.exits;
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return killed_; });
        return 128 + 9;
    }
    bool terminate(std::chrono::milliseconds) override {
        std::lock_guard lock(mutex_);
        killed_ = true;
        ended_.notify_all();
        return true;
    }
    std::size_t read_output(char* buffer, std::size_t size) override {
        std::unique_lock lock(mutex_);
        bool more = next_ < script_.lines.size() || (script_.repeat_last && next_ > 0);
        if (!more && !script_.held_open) return 0;
        auto pause = next_ == 0 ? script_.first_after : script_.every;
        if (ended_.wait_for(lock, more ? pause : std::chrono::hours(1), [&] { return killed_; }) ||
            !more)
            return 0;
        const std::string& line = script_.lines[std::min(next_++, script_.lines.size() - 1)];
        std::size_t n = std::min(size, line.size() + 1);
        std::memcpy(buffer, (line + "\n").data(), n);
        return n;
    }

    std::size_t read_error(char* buffer, std::size_t size) override {
        if (errors_read_ == 0) std::this_thread::sleep_for(script_.first_after);
        std::lock_guard lock(mutex_);
        std::size_t n = std::min(size, script_.errors.size() - errors_read_);
        std::memcpy(buffer, script_.errors.data() + errors_read_, n);
        errors_read_ += n;
        return n;
    }

  private:
    Script script_;
    std::size_t errors_read_ = 0;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool killed_ = false;
    std::size_t next_ = 0;
};

// Rising counts: a new frame in every line.
std::vector<std::string> rising(int count) {
    std::vector<std::string> lines;
    for (int n = 1; n <= count; ++n) lines.push_back("frame=" + std::to_string(n));
    return lines;
}

// What the watchers of a push of `script` report in its first `span`, by kind,
// with a stall after `stall_after` without a new frame; the ended one's exit code.
struct Heard {
    std::vector<PushEvent::Kind> kinds;
    int exit_code = -1;
    std::string reason;
};
Heard watch(const Script& script, std::chrono::milliseconds span,
            std::chrono::milliseconds stall_after = 10s) {
    auto [tx, rx] = open_channel();
    StreamState state;
    state.stall_after = stall_after;
    state.open_desktop = [] { return std::unique_ptr<platform::DesktopReader>(); };
    state.spawn = [&](const std::string&, const std::vector<std::string>&, platform::ChildOutput,
                      platform::ChildOutput, platform::ChildInput) {
        return platform::SpawnResult{std::make_unique<ScriptedChild>(script), {}};
    };
    Heard heard;
    Config config = Config::defaults();
    config.push_sound = false;
    if (auto error = launch_push(state, config, tx)) {
        ADD_FAILURE() << *error;
        return heard;
    }
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        while (auto message = rx.try_recv()) {
            const auto& event = std::get<PushEvent>(message->body);
            EXPECT_EQ(event.stream, state.stream_generation);
            heard.kinds.push_back(event.kind);
            if (event.kind == PushEvent::Kind::ended) {
                heard.exit_code = event.exit_code;
                heard.reason = event.reason;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    end_push(state);
    return heard;
}

// A push that ends right after its first frames had got going: its end is told
// after them, however late they are read, and with the cause its last error
// lines give, however late those are. One whose report stays open (a child of
// FFmpeg's holding it) still has its end told, a second after it.
TEST(PushProcess, EndIsToldAfterTheFramesAndErrorsItsFfmpegReported) {
    using enum PushEvent::Kind;
    const std::string refused =
        "[tcp @ 0x55a0cb518f40] Connection to tcp://127.0.0.1:8554?timeout=0 failed: Connection "
        "refused\nError initializing output stream 0:0 -- \n";
    const struct {
        const char* name;
        Script script;
        std::vector<PushEvent::Kind> kinds;
        std::string_view reason;
    } cases[] = {
        {"frames read after the end",
         {{"frame=3"}, 200ms, 30ms, false, false, 1, {}},
         {flowing, ended},
         ""},
        {"errors read after the end",
         {{}, 200ms, 30ms, false, false, 1, refused},
         {ended},
         text::cause_refused},
        {"report held open, silent",
         {{}, 0ms, 30ms, false, true, 1, {}},
         {ended},
         text::cause_not_ffmpeg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard = watch(c.script, 1500ms);
        EXPECT_EQ(heard.kinds, c.kinds);
        EXPECT_EQ(heard.exit_code, 1);
        EXPECT_EQ(heard.reason, c.reason);
    }
}

// An FFmpeg that still reports but sends nothing new (the same count again and
// again) counts as stuck; one whose count rises does not.
TEST(PushProcess, OnlyANewFrameCountKeepsAPushFromCountingAsStuck) {
    using enum PushEvent::Kind;
    const Script same{{"frame=5"}, 0ms, 30ms, true, false, std::nullopt, {}};
    const Script new_ones{rising(100), 0ms, 30ms, false, false, std::nullopt, {}};
    Heard stuck = watch(same, 1000ms, 300ms);
    ASSERT_GE(stuck.kinds.size(), 2u);
    EXPECT_EQ(stuck.kinds[0], flowing);
    EXPECT_EQ(stuck.kinds[1], stalled) << "a repeated count counted as a new frame";
    EXPECT_EQ(watch(new_ones, 1000ms, 300ms).kinds, std::vector{flowing});
}

class PushProcessTest : public StreamFixture {};

struct ArgsCase {
    const char* name;
    std::string server_ip, stream_path;
    const char* display;  // nullptr: unset
    std::string grab_display, address;
};

TEST_F(PushProcessTest, ArgumentVectorReachesFfmpegExactly) {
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
    for (bool sound : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (sound ? ", with the sound" : ", the picture alone"));
            app->config.push_sound = sound;
            if (c.display)
                ::setenv("DISPLAY", c.display, 1);
            else
                ::unsetenv("DISPLAY");
            app->config.server_ip = c.server_ip;
            app->config.stream_path = c.stream_path;
            app->phase = PushPhase::idle;
            pid_t pid = start_standing();
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(app->streaming());
            EXPECT_EQ(app->log, started);
            // clang-format off
        const std::vector<std::string> expected = sound ? std::vector<std::string>{
            standin.string(), "-progress", "pipe:1", "-loglevel", "error", "-nostdin",
            "-thread_queue_size", "1", "-f", "x11grab", "-framerate", "30", "-i", c.grab_display,
            "-f", "s16le", "-ar", "48000", "-ac", "2", "-probesize", "32", "-analyzeduration", "0",
            "-i", "pipe:0", "-map", "0:v", "-map", "1:a",
            "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
            "-maxrate", "4147k", "-bufsize", "2073k",
            "-c:a", "libopus", "-b:a", "128k", "-application", "lowdelay", "-frame_duration", "10",
            "-max_interleave_delta", "100000",
            "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p",
            "-force_key_frames", "expr:gte(t,n_forced*1)",
            "-metadata", "title=" + session_name(app->claim),
            "-rtsp_transport", "tcp", "-f", "rtsp", c.address} : std::vector<std::string>{
            standin.string(), "-progress", "pipe:1", "-loglevel", "error",
            "-f", "x11grab", "-framerate", "30", "-i", c.grab_display,
            "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
            "-maxrate", "4147k", "-bufsize", "2073k",
            "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p",
            "-force_key_frames", "expr:gte(t,n_forced*1)",
            "-metadata", "title=" + session_name(app->claim),
            "-rtsp_transport", "tcp", "-f", "rtsp", c.address};
            // clang-format on
            EXPECT_EQ(recorded_argv(), expected);
            EXPECT_EQ(push_address(app->config), c.address);
            ::kill(pid, SIGKILL);
        }
}

// FFmpeg starts as it would from a shell: standard input and the working folder
// inherited, its report and its errors each to a pipe of the window's, nothing
// else of ours, and no signal ignored that the program itself ignores.
TEST_F(PushProcessTest, ChildStartsAsFromAShellWithItsReportAndErrorsPiped) {
    // The program's own start-up: a write beyond the file-size limit, or to a
    // standard error nobody reads, fails instead of ending it. FFmpeg keeps the
    // defaults.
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
    EXPECT_TRUE(info["fd2"].starts_with("pipe:")) << info["fd2"];
    EXPECT_NE(info["fd2"], info["fd1"]);
    EXPECT_EQ(info["extra_fds"], "0") << "descriptors of the window leaked into FFmpeg";
    EXPECT_EQ(info["cwd"], dir.string());
    for (int signal : {SIGXFSZ, SIGPIPE})
        EXPECT_EQ(std::stoull(info["sig_ign"], nullptr, 16) >> (signal - 1) & 1, 0u)
            << "FFmpeg starts ignoring signal " << signal << ": " << info["sig_ign"];
    ::close(fds[0]);
    ::close(fds[1]);
}

// A capture of the test's own: a tone, or none at all.
class ToneCapture : public platform::SoundCapture {
  public:
    bool read(std::vector<std::int16_t>& pcm, std::chrono::milliseconds timeout) override {
        std::this_thread::sleep_for(std::min(timeout, 10ms));
        if (stopped_) return false;
        auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start_)
                       .count() *
                   48;
        pcm.insert(pcm.end(), (due - given_) * 2, 8000);
        given_ = due;
        return true;
    }
    std::string why() const override { return {}; }
    void stop() override { stopped_ = true; }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::int64_t given_ = 0;
    std::atomic<bool> stopped_{false};
};

// With the sound, FFmpeg's standard input is a pipe of the window's alone (its
// reports' are others), and what the PC plays reaches it, as raw PCM at the
// clock's rate; where there is no capture the picture starts all the same, its
// line saying so and why, and FFmpeg gets silence. The stop ends the sound.
TEST_F(PushProcessTest, SoundReachesFfmpegAndThePictureStartsWithoutIt) {
    platform::prepare_process();
    ::setenv("STANDIN_READ_INPUT", "1", 1);
    standin_pushes(3);
    app->config.push_sound = true;
    const std::string missing = std::string(text::log_sound_missing) +
                                std::string(text::sound_cannot_open) + "no output device" +
                                std::string(text::log_sound_missing_end);
    for (bool capture : {true, false}) {
        SCOPED_TRACE(capture ? "a tone" : "no capture");
        app->open_sound = [capture] {
            if (!capture) return platform::SoundOpen{nullptr, "no output device"};
            return platform::SoundOpen{std::make_unique<ToneCapture>(), {}};
        };
        fs::remove(record.string() + ".input");
        pid_t pid = start_standing();
        ASSERT_GT(pid, 0);
        auto info = wait_record();
        EXPECT_TRUE(info["fd0"].starts_with("pipe:")) << info["fd0"];
        EXPECT_NE(info["fd0"], info["fd1"]);
        EXPECT_NE(info["fd0"], info["fd2"]);
        EXPECT_EQ(info["extra_fds"], "0");
        ASSERT_TRUE(pump_until([&] { return app->phase == PushPhase::pushing; }));
        std::map<std::string, long long> heard;
        auto read_heard = [&] {
            std::istringstream lines(read_all(record.string() + ".input"));
            for (std::string line; std::getline(lines, line);)
                heard[line.substr(0, line.find('='))] = std::stoll(line.substr(line.find('=') + 1));
        };
        ASSERT_TRUE(pump_until([&] {
            read_heard();
            return heard["bytes"] >= 48000 * 4 / 2;  // half a second of it
        }));
        EXPECT_EQ(heard["loud"] > 0, capture);
        EXPECT_EQ(app->log, capture ? started : started + missing);
        stop_stream(*app);
        EXPECT_EQ(app->log, stopped);
        ::kill(pid, SIGKILL);
    }
    ::unsetenv("STANDIN_READ_INPUT");
}

TEST_F(PushProcessTest, ChildsEndIsReportedAndShown) {
    // The stand-in writes no error and sends no frame: a program that exits by
    // itself so is no FFmpeg; ended by a signal, or with FFmpeg's 255 of one,
    // the line has nothing but the code to go by.
    const std::string no_ffmpeg = std::string(text::log_failed) +
                                  std::string(text::cause_not_ffmpeg) +
                                  std::string(text::log_exit_code);
    const struct {
        const char* name;
        const char* variable;
        const char* value;  // nullptr: killed by the test
        std::string log;
    } cases[] = {
        {"exit 0", "STANDIN_EXIT", "0", no_ffmpeg + "0）"},
        {"exit 1", "STANDIN_EXIT", "1", no_ffmpeg + "1）"},
        {"exit 255", "STANDIN_EXIT", "255", exited + "255"},
        {"SIGTERM", "STANDIN_SIGNAL", "15", exited + std::to_string(128 + SIGTERM)},
        {"SIGKILL from outside", nullptr, nullptr, exited + std::to_string(128 + SIGKILL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.variable) ::setenv(c.variable, c.value, 1);
        app->phase = PushPhase::idle;
        pid_t pid = start_standing();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(app->streaming());
        if (!c.variable) ::kill(pid, SIGKILL);
        ASSERT_TRUE(wait_until([&] {
            apply_messages(*app);
            return !app->streaming();
        })) << "the end was not reported";
        EXPECT_EQ(app->log, c.log);
        EXPECT_TRUE(wait_until([&] { return gone(pid); })) << "left a zombie";
        if (c.variable) ::unsetenv(c.variable);
    }
}

// The window asks its FFmpeg which pass-through option it knows as soon as the
// file is there, and a click after the answer passes it on; a click before the
// answer, or for an FFmpeg that knows neither, still starts the push.
TEST_F(PushProcessTest, ClickPassesTheOptionItsFfmpegKnowsAndStartsWithoutAnAnswer) {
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
        EXPECT_FALSE(app->streaming());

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
        EXPECT_TRUE(app->streaming());
        app->click_stream();
    }
    ::unsetenv("STANDIN_KNOWS");
}

// What a window open all day does many times over: start and stop (with and
// without a kill tool), pushes that end by themselves, saves that work and saves
// that fail, reads, font mappings and probes. Afterwards it holds the descriptors
// it held before, and no more, and has no child left.
TEST_F(PushProcessTest, ManyStartsStopsSavesAndReadsLeaveNoDescriptorOrChild) {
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
        app->phase = PushPhase::idle;
        ASSERT_GT(start_standing(), 0);
        stop_stream(*app);
        ::setenv("STANDIN_EXIT", "0", 1);
        start_stream(*app, app->config, app->tx);
        ::unsetenv("STANDIN_EXIT");
        ASSERT_TRUE(wait_until([&] {
            apply_messages(*app);
            return !app->streaming();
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

// The desktop watch, with a desktop the test resizes.
class PushDesktopWatch : public StreamFixture {
  protected:
    void SetUp() override {
        StreamFixture::SetUp();
        use_fake_desktop();
    }
};

TEST_F(PushDesktopWatch, ChangesInQuickSuccessionEndInOnePushOfTheLast) {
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

TEST_F(PushDesktopWatch, ChangeWithNoPushStartsNothingAndNothingWatches) {
    EXPECT_EQ(desktop.open_readers(), 0);
    desktop.set(hd);
    EXPECT_EQ(settled(), 0u);
    EXPECT_FALSE(fs::exists(record)) << "a process was started";
    EXPECT_EQ(app->log, text::log_waiting);
    EXPECT_EQ(desktop.open_readers(), 0);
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

}  // namespace
