// When a push starts again by itself, and what the log line says: a table over
// where the push stands and what happens to it, with no FFmpeg, server or clock.
#include "core/push_step.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "core/ui_text.h"

using namespace std::chrono_literals;

void PrintTo(const PushStep& step, std::ostream* out) {
    *out << "{action " << static_cast<int>(step.action) << ", " << step.delay.count() << " ms, try "
         << step.cut.restore_try << ", why \"" << step.cut.why << "\", linger " << step.cut.linger
         << ", log \"" << step.log << "\"}";
}

namespace {

using Action = PushStep::Action;
using Kind = PushEvent::Kind;
using platform::DesktopRect;
using enum PushPhase;

const DesktopRect xga{0, 0, 1024, 768}, full_hd{0, 0, 1920, 1080};

// Why the picture was cut, as the log line begins, and that line with the try to come.
std::string why(const std::string& reason) {
    return "日志: 画面中断 - " + reason;
}
std::string cut(const std::string& reason, int next) {
    return why(reason) + "，正在恢复推流，第 " + std::to_string(next) + " 次尝试...";
}

// A push of the current stream 2, on an XGA desktop: its phase, the try of a cut
// one (cut for an exit of 1), how long its FFmpeg has run and the log line.
struct Stand {
    PushPhase phase;
    int restore_try = 0;
    std::chrono::seconds running{30};
    std::string log = std::string(text::log_started);
    bool server_gone = false;  // the monitor found the server gone since the frames began
    // A cut one: its connection may linger on the server, and how long ago it was cut.
    bool linger = false;
    std::chrono::seconds cut_ago{5};
};

const PushCut second_try{2, why("FFmpeg已退出，退出码: 1")};
const Stand starting_{starting}, pushing_{pushing};
const Stand waiting_{cut_waiting, 2};
const Stand restarting_{restarting, 2, 1s};
const Stand stuck_{restarting, 2, 4s};  // knocking in vain for longer than a server's return
const Stand warned_{pushing, 0, 30s, std::string(text::log_server_lost)};
const Stand warned_starting_{starting, 0, 30s, std::string(text::log_server_lost)};
const Stand gone_{pushing, 0, 30s, std::string(text::log_server_lost), true};
// Cut by a silent link or a stuck FFmpeg: the server may hold its connection a while.
const Stand waiting_linger_{cut_waiting, 2, 30s, std::string(text::log_started), false, true};
const Stand restarting_linger_{restarting, 2, 1s, std::string(text::log_started), false, true};
// Servers hold a silent publisher up to their session's time-out (GStreamer's 65 s).
const Stand waiting_linger_late_{cut_waiting, 2,    30s, std::string(text::log_started),
                                 false,       true, 64s};
const Stand waiting_linger_long_{cut_waiting, 2,    30s, std::string(text::log_started),
                                 false,       true, 66s};

TEST(PushStep, EachPhaseAndEventGivesItsStepAndLogLine) {
    const std::string exited = std::string(text::log_stream_exited);
    const std::string desktop = std::string(text::log_desktop_changed);
    const PushStep handover{Action::end, 0ms, {}, std::string(text::log_handed_over)};
    const PushCut lingering_try{2, second_try.why, true};
    const struct {
        const char* name;
        Stand stand;
        PushEvent event;
        PushStep step;
    } cases[] = {
        // Its FFmpeg ends: a push that never got going is over, one the room had is restored.
        {"starting: no server, refused, no encoder",
         starting_,
         {Kind::ended, 2, 1, xga},
         {Action::end, 0ms, {}, exited + "1"}},
        {"pushing: server gone",
         pushing_,
         {Kind::ended, 2, 1, xga},
         {Action::restart,
          250ms,
          {1, why("FFmpeg已退出，退出码: 1")},
          cut("FFmpeg已退出，退出码: 1", 1)}},
        {"pushing: ended cleanly, as on a lock screen",
         pushing_,
         {Kind::ended, 2, 0, xga},
         {Action::restart,
          250ms,
          {1, why("FFmpeg已退出，退出码: 0")},
          cut("FFmpeg已退出，退出码: 0", 1)}},
        {"pushing: crashed",
         pushing_,
         {Kind::ended, 2, 139, xga},
         {Action::restart,
          250ms,
          {1, why("FFmpeg已退出，退出码: 139")},
          cut("FFmpeg已退出，退出码: 139", 1)}},
        {"restarting: refused by a server that is back but not ready",
         restarting_,
         {Kind::ended, 2, 1, xga},
         {Action::restart,
          2000ms,
          {3, why("FFmpeg已退出，退出码: 1")},
          cut("FFmpeg已退出，退出码: 1", 3)}},
        // With the cause its FFmpeg gave: that first, the exit code after it.
        {"starting: refused, the cause told",
         starting_,
         {Kind::ended, 2, 1, xga, "服务器拒绝连接"},
         {Action::end, 0ms, {}, "日志: 错误 - 服务器拒绝连接（退出码: 1）"}},
        {"pushing: server gone, the cause told",
         pushing_,
         {Kind::ended, 2, 1, xga, "连接已断开"},
         {Action::restart, 250ms, {1, why("连接已断开")}, cut("连接已断开", 1)}},
        {"restarting: the try refused, the cause told",
         restarting_,
         {Kind::ended, 2, 1, xga, "服务器没有这个推流路径"},
         {Action::restart,
          2000ms,
          {3, why("服务器没有这个推流路径")},
          cut("服务器没有这个推流路径", 3)}},
        {"starting: the desktop changed under it",
         starting_,
         {Kind::ended, 2, 1, full_hd},
         {Action::restart, 0ms, {}, desktop}},
        {"restarting: the desktop changed under it",
         restarting_,
         {Kind::ended, 2, 1, full_hd},
         {Action::restart, 0ms, second_try, desktop}},
        {"pushing: an earlier push's end", pushing_, {Kind::ended, 1, 1, xga}, {}},
        {"cut_waiting: the ended FFmpeg's late word", waiting_, {Kind::ended, 2, 1, xga}, {}},
        // A running FFmpeg that sends nothing for a while.
        {"pushing: stuck",
         pushing_,
         {Kind::stalled, 2},
         {Action::restart, 250ms, {1, why("10秒没有新画面"), true}, cut("10秒没有新画面", 1)}},
        {"restarting: stuck connecting",
         restarting_,
         {Kind::stalled, 2},
         {Action::restart, 2000ms, {3, why("10秒没有新画面"), true}, cut("10秒没有新画面", 3)}},
        {"starting: still connecting", starting_, {Kind::stalled, 2}, {}},
        {"cut_waiting: nothing runs", waiting_, {Kind::stalled, 2}, {}},
        {"pushing: an earlier push's", pushing_, {Kind::stalled, 1}, {}},
        // Frames go out.
        {"starting: the first frames", starting_, {Kind::flowing, 2}, {Action::flows, 0ms, {}, ""}},
        {"pushing: a new desktop's FFmpeg",
         pushing_,
         {Kind::flowing, 2},
         {Action::flows, 0ms, {}, ""}},
        {"restarting: the push is back",
         restarting_,
         {Kind::flowing, 2},
         {Action::flows, 0ms, {}, std::string(text::log_restored)}},
        {"starting, after the server was said lost",
         warned_starting_,
         {Kind::flowing, 2},
         {Action::flows, 0ms, {}, std::string(text::log_started)}},
        {"restarting: an earlier push's", restarting_, {Kind::flowing, 1}, {}},
        {"cut_waiting: the ended FFmpeg's", waiting_, {Kind::flowing, 2}, {}},
        // The wait before a try.
        {"cut_waiting: over, the try starts",
         waiting_,
         {Kind::retry_due, 2},
         {Action::retry, 0ms, second_try, ""}},
        {"cut_waiting: over for a wait already ended", waiting_, {Kind::retry_due, 1}, {}},
        {"restarting: a try already runs", restarting_, {Kind::retry_due, 2}, {}},
        {"pushing: a try already through", pushing_, {Kind::retry_due, 2}, {}},
        {"starting", starting_, {Kind::retry_due, 2}, {}},
        // The desktop watch.
        {"pushing: a new desktop",
         pushing_,
         {Kind::desktop_changed, 2, 0, full_hd},
         {Action::restart, 0ms, {}, desktop}},
        {"starting: a new desktop",
         starting_,
         {Kind::desktop_changed, 2, 0, full_hd},
         {Action::restart, 0ms, {}, desktop}},
        {"restarting: a new desktop",
         restarting_,
         {Kind::desktop_changed, 2, 0, full_hd},
         {Action::restart, 0ms, second_try, desktop}},
        {"cut_waiting: a new desktop, which the next try takes",
         waiting_,
         {Kind::desktop_changed, 2, 0, full_hd},
         {}},
        {"pushing: the same desktop", pushing_, {Kind::desktop_changed, 2, 0, xga}, {}},
        {"pushing: an earlier push's watch", pushing_, {Kind::desktop_changed, 1, 0, full_hd}, {}},
        // The monitor on the push's server.
        {"pushing: gone, which its return is to restart",
         pushing_,
         {Kind::server_lost},
         {Action::lost, 0ms, {}, std::string(text::log_server_lost)}},
        {"starting: gone before the first frames",
         starting_,
         {Kind::server_lost},
         {Action::none, 0ms, {}, std::string(text::log_server_lost)}},
        {"restarting: gone, the line says so already", restarting_, {Kind::server_lost}, {}},
        {"cut_waiting: gone, the line says so already", waiting_, {Kind::server_lost}, {}},
        {"cut_waiting: back, the try starts now",
         waiting_,
         {Kind::server_back},
         {Action::restart, 0ms, second_try, ""}},
        {"restarting: back while a try knocks in vain since before",
         stuck_,
         {Kind::server_back},
         {Action::restart, 0ms, {3, second_try.why}, cut("FFmpeg已退出，退出码: 1", 3)}},
        {"restarting: back while a new try connects", restarting_, {Kind::server_back}, {}},
        {"pushing: back after it was gone, started afresh at once",
         gone_,
         {Kind::server_back},
         {Action::restart, 0ms, {1, why("网络连接中断"), true}, cut("网络连接中断", 1)}},
        {"pushing: stuck while gone, the next try after its wait",
         gone_,
         {Kind::stalled, 2},
         {Action::restart, 250ms, {1, why("10秒没有新画面"), true}, cut("10秒没有新画面", 1)}},
        {"pushing: back after the line said lost, nothing gone since the frames",
         warned_,
         {Kind::server_back},
         {Action::none, 0ms, {}, std::string(text::log_server_back)}},
        {"starting: back after it was said lost",
         warned_starting_,
         {Kind::server_back},
         {Action::none, 0ms, {}, std::string(text::log_server_back)}},
        {"pushing: back, nothing said", pushing_, {Kind::server_back}, {}},
        // Who holds the room when the push was cut, or its try is due: a later click
        // keeps it; an earlier click's try, or the server's hold of our own
        // connection, does not; one unnamed is someone else's but just after a
        // silent cut, when it may be our own.
        {"pushing: cut while a later click publishes",
         pushing_,
         {Kind::ended, 2, 1, xga, "连接已断开", RoomHolder::later},
         handover},
        {"pushing: cut while someone unnamed publishes",
         pushing_,
         {Kind::ended, 2, 1, xga, "连接已断开", RoomHolder::someone},
         handover},
        {"pushing: cut by an earlier click's try",
         pushing_,
         {Kind::ended, 2, 1, xga, "连接已断开", RoomHolder::earlier},
         {Action::restart, 250ms, {1, why("连接已断开")}, cut("连接已断开", 1)}},
        {"pushing: cut, no one publishes",
         pushing_,
         {Kind::ended, 2, 1, xga, "连接已断开", RoomHolder::free},
         {Action::restart, 250ms, {1, why("连接已断开")}, cut("连接已断开", 1)}},
        {"restarting: the try refused while a later click publishes",
         restarting_,
         {Kind::ended, 2, 1, xga, "会场忙", RoomHolder::later},
         handover},
        {"restarting: refused while the server holds our own connection",
         restarting_linger_,
         {Kind::ended, 2, 1, xga, "仍保留", RoomHolder::ours},
         {Action::restart, 2000ms, {3, why("仍保留"), true}, cut("仍保留", 3)}},
        {"restarting: refused after a silent cut, someone unnamed publishes",
         restarting_linger_,
         {Kind::ended, 2, 1, xga, "会场忙", RoomHolder::someone},
         {Action::restart, 2000ms, {3, why("会场忙"), true}, cut("会场忙", 3)}},
        {"starting: refused while someone publishes, no hand-over",
         starting_,
         {Kind::ended, 2, 1, xga, "会场忙", RoomHolder::earlier},
         {Action::end, 0ms, {}, "日志: 错误 - 会场忙（退出码: 1）"}},
        {"cut_waiting: a later click publishes",
         waiting_,
         {Kind::retry_due, 2, 0, {}, {}, RoomHolder::later},
         handover},
        {"cut_waiting: someone unnamed publishes",
         waiting_,
         {Kind::retry_due, 2, 0, {}, {}, RoomHolder::someone},
         handover},
        {"cut_waiting: an earlier click's try publishes",
         waiting_,
         {Kind::retry_due, 2, 0, {}, {}, RoomHolder::earlier},
         {Action::retry, 0ms, second_try, ""}},
        {"cut_waiting: the server could not be asked, a silent link: no FFmpeg into it",
         waiting_,
         {Kind::retry_due, 2, 0, {}, {}, RoomHolder::silent},
         {Action::restart, 2000ms, {3, second_try.why}, cut("FFmpeg已退出，退出码: 1", 3)}},
        {"cut_waiting: the server refused the question, as a restarting one: the try starts",
         waiting_,
         {Kind::retry_due, 2, 0, {}, {}, RoomHolder::unknown},
         {Action::retry, 0ms, second_try, ""}},
        {"cut_waiting: the server holds our own connection",
         waiting_,
         {Kind::retry_due, 2, 0, {}, {}, RoomHolder::ours},
         {Action::retry, 0ms, second_try, ""}},
        {"cut_waiting after a silent cut: someone unnamed, maybe our own",
         waiting_linger_,
         {Kind::retry_due, 2, 0, {}, {}, RoomHolder::someone},
         {Action::retry, 0ms, lingering_try, ""}},
        {"cut_waiting 64 s after a silent cut: someone unnamed may still be our own",
         waiting_linger_late_,
         {Kind::retry_due, 2, 0, {}, {}, RoomHolder::someone},
         {Action::retry, 0ms, lingering_try, ""}},
        {"cut_waiting 66 s after a silent cut: someone unnamed is someone else",
         waiting_linger_long_,
         {Kind::retry_due, 2, 0, {}, {}, RoomHolder::someone},
         handover},
    };
    const auto now = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PushStatus status;
        PushCut cut = second_try;
        cut.linger = c.stand.linger;
        status.enter(c.stand.phase, c.stand.restore_try ? cut : PushCut{});
        status.started_at = now - c.stand.running;
        status.cut_since = now - c.stand.cut_ago;
        status.log = c.stand.log;
        status.server_gone = c.stand.server_gone;
        status.stream_generation = 2;
        status.desktop = xga;
        EXPECT_EQ(push_step(status, c.event, now), c.step);
    }
}

// Stopped or never started, nothing starts again and the log line stays.
TEST(PushStep, IdleTakesNoStepForAnyEvent) {
    PushStatus status;
    status.stream_generation = 2;
    status.desktop = xga;
    status.log = std::string(text::log_stopped);
    for (Kind kind : {Kind::ended, Kind::stalled, Kind::flowing, Kind::desktop_changed,
                      Kind::retry_due, Kind::server_lost, Kind::server_back}) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(push_step(status, {kind, 2, 137, full_hd}, std::chrono::steady_clock::now()),
                  PushStep{});
    }
}

// The first try within a second of the cut; later ones further apart, but never
// more than 3 s, however long the server stays away.
TEST(PushStep, TriesComeSoonThenAtMostThreeSecondsApart) {
    const struct {
        int restore_try;
        std::chrono::milliseconds delay;
    } cases[] = {{1, 250ms}, {2, 1000ms}, {3, 2000ms}, {4, 3000ms}, {200, 3000ms}};
    for (const auto& c : cases) EXPECT_EQ(retry_delay(c.restore_try), c.delay) << c.restore_try;
}

// Whether a push must start again for a new desktop: only the current one, on another.
TEST(PushStep, DesktopMovedOnlyForTheCurrentPushOnAnotherDesktop) {
    const DesktopRect hd{0, 0, 1280, 720};
    const struct {
        const char* name;
        PushPhase phase;
        std::uint64_t stream;  // the current one is 2
        std::optional<DesktopRect> pushed, now;
        bool moved;
    } cases[] = {
        {"same desktop", pushing, 2, xga, xga, false},
        {"larger", pushing, 2, xga, full_hd, true},
        {"smaller", starting, 2, full_hd, hd, true},
        {"same size, moved left", pushing, 2, xga, DesktopRect{-1024, 0, 1024, 768}, true},
        {"same size, moved up", restarting, 2, xga, DesktopRect{0, -1, 1024, 768}, true},
        {"not pushing", idle, 2, xga, hd, false},
        {"an earlier push", pushing, 1, xga, hd, false},
        {"push's desktop unknown", pushing, 2, std::nullopt, hd, false},
        {"desktop unreadable now", pushing, 2, xga, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PushStatus status;
        status.phase = c.phase;
        status.stream_generation = 2;
        status.desktop = c.pushed;
        EXPECT_EQ(desktop_moved(status, c.stream, c.now), c.moved);
    }
}

}  // namespace
