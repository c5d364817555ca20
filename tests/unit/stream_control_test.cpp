// The start/stop button's actions and the intake's acting on the push's events,
// against a stand-in FFmpeg and stand-in kill tools: clicks, the stop, a cut push
// restored, a push started again for a new desktop.
#include "core/stream_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/addresses.h"
#include "core/ffmpeg_arguments.h"
#include "core/ui_text.h"
#include "own_pid_namespace.h"
#include "stream_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

namespace {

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

class StreamControl : public StreamFixture {};

// A start click that cannot start: no FFmpeg found by the monitor, or a file the
// system cannot run though the monitor found one (its word about an older path).
// The log line says why; nothing runs and the button stays on start.
TEST_F(StreamControl, StartThatCannotStartSaysWhyAndStaysIdle) {
    fs::create_directories(dir / "a directory");
    write_file(dir / "not executable", "#!/bin/sh\n",
               fs::perms::owner_read | fs::perms::owner_write);
    write_file(dir / "not a program",
               "\x7f"
               "ELF garbage",
               fs::perms::owner_all);
    const std::string no_file = start_failed + "No such file or directory (os error 2)";
    const std::string denied = start_failed + "Permission denied (os error 13)";
    const struct {
        std::string path;
        bool found;
        std::string log;
    } cases[] = {
        {standin.string(), false, std::string(text::log_not_installed)},
        {(dir / "missing" / "ffmpeg").string(), true, no_file},
        {"", true, no_file},
        {(dir / "a directory").string(), true, denied},
        {(dir / "not executable").string(), true, denied},
        {(dir / "not a program").string(), true, start_failed + "Exec format error (os error 8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        app->config.ffmpeg_path = c.path;
        app->ffmpeg_found = c.found;
        app->click_stream();
        EXPECT_FALSE(app->streaming());
        EXPECT_EQ(app->log, c.log);
        EXPECT_EQ(app->stream_generation, 0u);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(record)) << "a process was started";
}

// A click starts the push and the next stops it, with the real kill tool: that
// ends the first by name, the stop's own end the others. The kill tool's end of
// the child is no exit of its own.
TEST_F(StreamControl, StopEndsThisWindowsFfmpegWhateverItsFileIsCalled) {
    ASSERT_TRUE(in_own_pid_namespace());
    for (const char* name : {"ffmpeg", "ffmpeg-7.1", "ffmpeg portable copy", "推流"}) {
        SCOPED_TRACE(name);
        fs::path renamed = standin.parent_path() / name;
        if (renamed != standin) fs::copy_file(standin, renamed);
        app->config.ffmpeg_path = renamed.string();
        app->ffmpeg_found = true;  // the window's monitor looks at another path
        fs::remove(record);
        app->click_stream();
        ASSERT_TRUE(app->streaming()) << app->log;
        auto info = wait_record();
        ASSERT_FALSE(info.empty());
        pid_t pid = std::stoi(info["pid"]);
        // The window is held up for as long as the stop takes.
        auto clicked = std::chrono::steady_clock::now();
        app->click_stream();
        EXPECT_LT(std::chrono::steady_clock::now() - clicked, 2s);
        EXPECT_TRUE(gone(pid)) << "still running, or not yet reaped, once the stop line shows";
        EXPECT_FALSE(app->streaming());
        EXPECT_EQ(app->log, stopped);
        intake_after(pid);
        EXPECT_FALSE(app->streaming());
        EXPECT_EQ(app->log, stopped);
    }
}

TEST_F(StreamControl, StopRacingTheChildsOwnEndNeitherHangsNorMisreports) {
    ASSERT_TRUE(in_own_pid_namespace());
    // Children that end by themselves at once: the stop action meets them running,
    // dying, dead but unreaped, or reaped.
    ::setenv("STANDIN_EXIT", "3", 1);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        app->phase = PushPhase::idle;
        fs::remove(record);
        start_stream(*app, app->config, app->tx);
        ASSERT_TRUE(app->streaming());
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
        EXPECT_FALSE(app->streaming());
        EXPECT_EQ(app->log, stopped);
    }
    ::unsetenv("STANDIN_EXIT");
    for (int i = 0; i < 30; ++i) {
        apply_messages(*app);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(app->log, stopped);
}

TEST_F(StreamControl, StopEndsIdleWhateverTheKillTool) {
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
        app->phase = PushPhase::idle;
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
        EXPECT_TRUE(output.ends_with(" " + stopped + "\n") &&
                    std::count(output.begin(), output.end(), '\n') == 1)
            << "the kill tool's output reached the program's own: " << output.substr(0, 300);
        EXPECT_EQ(fs::exists(seen + ".end"), !c.script.empty()) << "the kill tool ran to its end";
        EXPECT_FALSE(app->streaming());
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

TEST_F(StreamControl, ReportAboutAnEarlierStreamChangesNothing) {
    kill_tool_path("");  // no kill tool: the stop action alone ends its own child

    // Ended after a stop: the idle state keeps its stop line.
    pid_t first = start_standing();
    stop_stream(*app);
    ::kill(first, SIGKILL);
    intake_after(first);
    EXPECT_FALSE(app->streaming());
    EXPECT_EQ(app->log, stopped);

    // Ended while a newer stream runs: the newer one stays.
    pid_t second = start_standing();
    stop_stream(*app);
    pid_t third = start_standing();
    ASSERT_TRUE(app->streaming());
    ::kill(second, SIGKILL);
    intake_after(second);
    EXPECT_TRUE(app->streaming());
    EXPECT_EQ(app->log, started);

    ::kill(third, SIGKILL);
    intake_after(third);
    EXPECT_FALSE(app->streaming());
    EXPECT_EQ(app->log, exited + "137");
}

// The sound's state on the line: a missing sound is said after what the line
// says of the picture, and stays there when that line changes, until the
// capture is back; never on the line that the server is gone or that the
// picture is cut (the room gets nothing then), nor for an earlier push, nor once
// the push is over.
TEST(StreamSound, MissingSoundIsSaidAfterThePicturesLine) {
    using Kind = PushEvent::Kind;
    auto missing = [](const std::string& why) {
        return std::string(text::log_sound_missing) + why +
               std::string(text::log_sound_missing_end);
    };
    const std::string lost(text::log_server_lost);
    const struct {
        PushEvent event;
        std::string log;
    } steps[] = {
        {{Kind::sound_lost, 5, 0, {}, "no sink"}, started + missing("no sink")},
        {{Kind::sound_lost, 4, 0, {}, "other"}, started + missing("no sink")},
        {{Kind::sound_lost, 5, 0, {}, ""}, started + missing(std::string(text::sound_no_reason))},
        {{Kind::sound_back, 4}, started + missing(std::string(text::sound_no_reason))},
        {{Kind::sound_back, 5}, started},
        {{Kind::sound_lost, 5, 0, {}, "gone"}, started + missing("gone")},
        {{Kind::server_lost}, lost},
        {{Kind::sound_lost, 5, 0, {}, "again"}, lost},
        {{Kind::sound_back, 5}, lost},
    };
    auto [tx, rx] = open_channel();
    StreamState state;
    state.enter(PushPhase::pushing);
    state.stream_generation = 5;
    state.log = started;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.log);
        handle_push_event(state, step.event, tx);
        EXPECT_EQ(state.log, step.log);
    }
    // A try's FFmpeg while the picture is cut: the cut's line alone says what the
    // room gets; once the picture flows again, the note is back on its line.
    state = StreamState{};
    state.enter(PushPhase::restarting);
    state.stream_generation = 9;
    state.log = "日志: 画面中断";
    handle_push_event(state, {Kind::sound_lost, 9, 0, {}, "no sink"}, tx);
    EXPECT_EQ(state.log, "日志: 画面中断");
    handle_push_event(state, {Kind::flowing, 9}, tx);
    EXPECT_EQ(state.log, std::string(text::log_restored) + missing("no sink"));
    // Over: nothing of the sound is said.
    state.enter(PushPhase::idle);
    state.log = stopped;
    state.sound_note.clear();
    handle_push_event(state, {Kind::sound_lost, 9, 0, {}, "late"}, tx);
    EXPECT_EQ(state.log, stopped);
}

// With the sound on and no capture at all, the picture starts and is restored
// as ever: the restored FFmpeg gets the sound's pipe again, silence in it, and
// its line says again that the room hears no sound.
TEST_F(StreamControl, RestoredPushGetsItsSoundAgain) {
    app->monitors.next();
    app->config.push_sound = true;
    auto opened = std::make_shared<std::atomic<int>>(0);
    app->open_sound = [opened] {
        ++*opened;
        return platform::SoundOpen{nullptr, "no sink"};
    };
    ::setenv("STANDIN_READ_INPUT", "1", 1);
    const std::string missing = std::string(text::log_sound_missing) +
                                std::string(text::sound_cannot_open) + "no sink" +
                                std::string(text::log_sound_missing_end);
    standin_pushes(5, "exit 1");
    fs::remove(record);
    app->click_stream();
    auto [first, first_at] = next_start();
    ASSERT_GT(first, 0);
    pids.push_back(first);
    standin_pushes(5);
    auto [second, second_at] = next_start();
    ASSERT_GT(second, 0) << app->log;
    pids.push_back(second);
    ASSERT_TRUE(pump_until([&] { return app->log == std::string(text::log_restored) + missing; }))
        << app->log;
    EXPECT_EQ(opened->load(), 2) << "each FFmpeg's worker opens the capture";
    std::string heard;
    EXPECT_TRUE(wait_until([&] {
        heard = read_all(record.string() + ".input");
        return heard.starts_with("bytes=") && std::stoll(heard.substr(6)) > 0;
    })) << heard;
    app->click_stream();
    EXPECT_EQ(app->log, stopped);
    ::unsetenv("STANDIN_READ_INPUT");
}

// A cut push restored; the window's monitor retired, the test says what the server does.
class StreamRestore : public StreamFixture {
  protected:
    void SetUp() override {
        StreamFixture::SetUp();
        app->monitors.next();
    }
};

// Once the room has had the picture, any end its stop did not ask for starts the
// push again, with what it was started with, the first try within a second;
// the log says why and which try, the button stays on stop, and never do two
// of ours run at once.
TEST_F(StreamRestore, PushTheRoomHadComesBackAfterAnyEnd) {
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
        app->phase = PushPhase::idle;
        standin_pushes(5, c.end);
        fs::remove(record);
        app->click_stream();
        ASSERT_TRUE(app->streaming());
        auto [first, first_at] = next_start();
        ASSERT_GT(first, 0);
        pids.push_back(first);
        const std::vector<std::string> argv = recorded_argv();
        app->config.server_ip = "127.0.0.2";  // saved mid-push: not for this push
        standin_pushes(5);                    // the next one goes on
        ASSERT_TRUE(pump_until([&] { return app->cut.restore_try == 1; })) << app->log;
        auto cut_at = std::chrono::steady_clock::now();
        EXPECT_TRUE(app->streaming());
        EXPECT_EQ(app->log, std::string(text::log_cut_exited) + std::to_string(c.code) +
                                "，正在恢复推流，第 1 次尝试...");
        auto [second, restarted] = next_start();
        ASSERT_GT(second, 0) << "no new start";
        pids.push_back(second);
        EXPECT_LT(restarted - cut_at, 1s);
        EXPECT_TRUE(gone(first));
        EXPECT_EQ(recorded_argv(), argv) << "not started again as it was";
        ASSERT_TRUE(pump_until([&] { return app->log == text::log_restored; })) << app->log;
        EXPECT_EQ(app->cut.restore_try, 0);
        EXPECT_TRUE(app->streaming());
        app->click_stream();
        EXPECT_TRUE(gone(second));
        app->config.server_ip = config_before;
    }
}

// A push cut while a later click publishes on its path is over: the start
// button, the hand-over line, and no try of ours takes the room; the server is
// asked about the push's own address, with this window and its click. Asked
// before a try, the same; an earlier click's try in the room is taken back.
TEST_F(StreamRestore, LaterClickKeepsTheRoomAndNoTryTakesIt) {
    const std::string handed_over(text::log_handed_over);
    const struct {
        const char* name;
        RoomHolder at_cut, before_try;
        bool restored;
    } cases[] = {
        {"cut by a later click", RoomHolder::later, RoomHolder::later, false},
        {"cut, no one there, a later click before the try", RoomHolder::free, RoomHolder::later,
         false},
        {"cut by an earlier click's try, taken back", RoomHolder::earlier, RoomHolder::earlier,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        room->answer_with(c.at_cut);
        standin_pushes(5, "exit 1");
        app->click_stream();
        auto [first, first_at] = next_start();
        ASSERT_GT(first, 0);
        pids.push_back(first);
        room->answer_with(c.before_try);
        standin_pushes(5);
        if (c.restored) {
            auto [second, second_at] = next_start();
            ASSERT_GT(second, 0) << app->log;
            pids.push_back(second);
            ASSERT_TRUE(pump_until([&] { return app->log == text::log_restored; })) << app->log;
            app->click_stream();
        } else {
            ASSERT_TRUE(pump_until([&] { return !app->streaming(); })) << app->log;
            EXPECT_EQ(app->log, handed_over);
            EXPECT_EQ(next_start(1500ms).first, -1) << "a try took the room";
        }
        auto asked = room->questions();
        ASSERT_FALSE(asked.empty());
        for (const auto& [config, mine] : asked) {
            EXPECT_EQ(push_address(config), push_address(app->pushed));
            EXPECT_EQ(mine, app->claim);
        }
        EXPECT_GT(app->claim.click_ms, 0);
        std::lock_guard lock(room->mutex);
        room->asked.clear();
    }
}

// A server back after its restart may refuse for a while: the tries go on, the
// first within a second, then no more than 3 s apart, until one gets through.
TEST_F(StreamRestore, RefusedTriesGoOnAtMostThreeSecondsApart) {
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
    EXPECT_TRUE(app->streaming());
}

// A running FFmpeg that sends no new frame for a while is ended and started
// again; one that never sent any is left to end by itself.
TEST_F(StreamRestore, StuckFfmpegIsEndedAndStartedAgainOnceTheRoomHadIt) {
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
    ASSERT_TRUE(pump_until([&] { return app->cut.restore_try == 1; }, 2s)) << app->log;
    EXPECT_EQ(app->log, std::string(text::log_cut_stalled) + "，正在恢复推流，第 1 次尝试...");
    auto [next, restarted] = next_start(2s);
    ASSERT_GT(next, 0) << "the stuck one was not started again: " << app->log;
    pids.push_back(next);
    EXPECT_TRUE(gone(stuck));
    EXPECT_GE(restarted - since, 300ms);
    EXPECT_TRUE(app->streaming());
    app->click_stream();
}

// A stop click, even while a try waits, ends it all: nothing of ours starts again.
// Nor after the window has closed mid-wait.
TEST_F(StreamRestore, NothingStartsAgainAfterAStopOrTheWindowsEnd) {
    kill_tool_path("");
    for (bool close_window : {false, true}) {
        SCOPED_TRACE(close_window ? "window closed" : "stop clicked");
        standin_pushes(5, "exit 1");
        app->phase = PushPhase::idle;
        app->click_stream();
        auto [pushing, at] = next_start();
        ASSERT_GT(pushing, 0);
        standin_pushes(0, "exit 1");
        // The second try waits a second: time enough to click.
        ASSERT_TRUE(pump_until(
            [&] { return app->cut.restore_try == 2 && (app->phase == PushPhase::cut_waiting); },
            3s))
            << app->log;
        if (close_window) {
            app.reset();
        } else {
            app->click_stream();
            EXPECT_FALSE(app->streaming());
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
// while it is away; back, the push starts afresh at once (its FFmpeg may sit on a
// connection whose retries have backed off), and a try that waits starts at once.
TEST_F(StreamRestore, MonitorsWordOnTheServerIsShownAndBringsTheNextTryForward) {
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
    ASSERT_TRUE(pump_until([&] { return app->phase == PushPhase::pushing; }));
    auto lost = std::chrono::steady_clock::now();
    report(false);
    EXPECT_EQ(app->log, text::log_server_lost);
    EXPECT_EQ(::kill(pushing, 0), 0) << "ended while the server was away";
    fs::remove(record);
    std::this_thread::sleep_for(50ms);
    auto returned = std::chrono::steady_clock::now();
    report(true);
    EXPECT_EQ(app->log, std::string(text::log_cut_link) + "，正在恢复推流，第 1 次尝试...");
    // The room has had nothing since the server was lost: a connection of ours the
    // server may hold is counted from then.
    EXPECT_TRUE(app->cut_since >= lost && app->cut_since < returned);
    EXPECT_TRUE(gone(pushing)) << "the old FFmpeg still there when the next started";
    auto [fresh, started_at] = next_start(3s);
    ASSERT_GT(fresh, 0) << "not started afresh: " << app->log;
    pids.push_back(fresh);
    EXPECT_LT(started_at - returned, 1s);
    ASSERT_TRUE(pump_until([&] { return app->log == text::log_restored; })) << app->log;
    pushing = fresh;
    // Settings saved for another server: its monitor says nothing of this push,
    // nor does its return start it again.
    app->config.server_ip = "127.0.0.2";
    report(false);
    EXPECT_EQ(app->log, text::log_restored);
    app->config.server_ip = app->pushed.server_ip;
    fs::remove(record);
    report(true);
    std::this_thread::sleep_for(300ms);
    apply_messages(*app);
    EXPECT_FALSE(fs::exists(record)) << "started again without the server gone";
    EXPECT_EQ(app->log, text::log_restored);

    // Cut, the server away, and the third try waiting its 2 s: the server's
    // return starts it at once.
    standin_pushes(0, "exit 1");
    ::kill(pushing, SIGKILL);
    report(false);
    ASSERT_TRUE(pump_until(
        [&] { return app->cut.restore_try == 3 && (app->phase == PushPhase::cut_waiting); }, 4s))
        << app->log;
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

// A push started again for a new desktop, with a desktop the test resizes.
class StreamDesktop : public StreamFixture {
  protected:
    void SetUp() override {
        StreamFixture::SetUp();
        use_fake_desktop();
    }
};

std::string filter_of(const std::vector<std::string>& argv) {
    auto it = std::find(argv.begin(), argv.end(), "-vf");
    return it == argv.end() || it + 1 == argv.end() ? "(none)" : *(it + 1);
}

// A new desktop mid-push starts this window's FFmpeg again as it was started, but
// for the new picture: a desktop larger than 1080p scaled down to fit it, a
// smaller one padded, the rate ceiling of that picture.
TEST_F(StreamDesktop, ChangeMidPushRestartsOnlyThisWindowsFfmpegAsItWasStarted) {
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
    const std::string pad = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
    EXPECT_EQ(filter_of(first_argv), pad);
    // The first push's arguments but the filter and the ceiling, that of the new picture.
    auto for_picture = [&](DesktopRect next, const std::string& filter) {
        std::vector<std::string> want = first_argv,
                                 rate = ffmpeg_arguments(Config::defaults(), next);
        for (const char* name : {"-maxrate", "-bufsize"})
            *(std::find(want.begin(), want.end(), name) + 1) =
                *(std::find(rate.begin(), rate.end(), name) + 1);
        *(std::find(want.begin(), want.end(), "-vf") + 1) = filter;
        return want;
    };
    // Settings saved mid-push apply from the next click, not to this push.
    app->config.server_ip = "127.0.0.2";

    std::uint64_t before = app->stream_generation;
    const struct {
        DesktopRect next;
        std::string filter;
    } steps[] = {
        {hd, pad},
        {full_hd, pad},
        {{0, 0, 3840, 2160}, "scale=1920:1080:flags=bilinear"},
        {{0, 0, 2647, 768}, "scale=1920:558:flags=bilinear"},
        {xga, pad},
    };
    for (const auto& [next, filter] : steps) {
        SCOPED_TRACE(std::to_string(next.width) + "x" + std::to_string(next.height));
        std::uint64_t pushing = app->stream_generation;
        fs::remove(record);
        desktop.set(next);
        ASSERT_TRUE(restarted(pushing)) << "no restart for a new desktop";
        auto info = wait_record();
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(recorded_argv(), for_picture(next, filter));
        EXPECT_TRUE(app->streaming()) << "the stop button must stay";
        EXPECT_EQ(app->log, text::log_desktop_changed);
        EXPECT_EQ(app->desktop, next);
        EXPECT_EQ(settled(), pushing + 1) << "one push per change, none while it stays";
    }
    EXPECT_EQ(app->stream_generation, before + std::size(steps));
    EXPECT_TRUE(gone(first)) << "the first push's FFmpeg was not ended";
    EXPECT_FALSE(fs::exists(dir / "kill-tool-ran")) << "a restart ran the kill tool";
    EXPECT_EQ(::kill(other, 0), 0) << "a restart ended someone else's FFmpeg";

    pid_t last = std::stoi(wait_record()["pid"]);
    app->click_stream();
    EXPECT_FALSE(app->streaming());
    EXPECT_EQ(app->log, stopped);
    EXPECT_TRUE(gone(last));
    EXPECT_TRUE(wait_until([&] { return desktop.open_readers() == 0; }))
        << "the desktop is still watched after the stop";
    desktop.set(hd);
    EXPECT_EQ(settled(), before + std::size(steps));
    EXPECT_EQ(app->log, stopped);
}

TEST_F(StreamDesktop, EndCausedByTheChangeRestartsAndAnyOtherShowsTheExitLine) {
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
        app->phase = PushPhase::idle;
        pid_t pid = start_standing();
        ASSERT_GT(pid, 0);
        std::uint64_t pushing = app->stream_generation;
        desktop.set(c.at_end);
        fs::remove(record);
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(wait_until([&] {
            apply_messages(*app);
            return app->stream_generation != pushing || !app->streaming();
        })) << "the end was not reported";
        EXPECT_EQ(app->streaming(), c.restart);
        EXPECT_EQ(app->log, c.restart ? std::string(text::log_desktop_changed) : exited + "137");
        if (c.restart) {
            EXPECT_FALSE(wait_record().empty()) << "no new FFmpeg";
            stop_stream(*app);
        }
        EXPECT_TRUE(wait_until([&] { return desktop.open_readers() == 0; }))
            << "the desktop is still watched with no push";
    }
}

TEST_F(StreamDesktop, RestartThatCannotStartShowsTheFailureAndTheStartButton) {
    pid_t pid = start_standing();
    ASSERT_GT(pid, 0);
    std::uint64_t pushing = app->stream_generation;
    fs::remove(standin);
    desktop.set(full_hd);
    ASSERT_TRUE(wait_until([&] {
        apply_messages(*app);
        return !app->streaming();
    })) << "the restart's failure was not shown";
    EXPECT_EQ(app->log, start_failed + "No such file or directory (os error 2)");
    EXPECT_EQ(app->stream_generation, pushing);
    EXPECT_TRUE(gone(pid));
    EXPECT_TRUE(wait_until([&] { return desktop.open_readers() == 0; }));
    // The next click starts a push afresh.
    fs::copy_file(STANDIN_FFMPEG, standin);
    app->ffmpeg_found = true;  // the monitor's reports came in while the file was gone
    app->click_stream();
    EXPECT_TRUE(app->streaming());
    EXPECT_EQ(app->log, started);
    EXPECT_FALSE(wait_record().empty());
}

}  // namespace
