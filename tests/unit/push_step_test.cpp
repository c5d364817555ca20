// When a push starts again by itself, and what the log line says: a table of
// cases for the one decision, with no FFmpeg, server or clock of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "core/stream_control.h"
#include "core/ui_text.h"

using namespace std::chrono_literals;

void PrintTo(const PushStep& step, std::ostream* out) {
    *out << "{action " << static_cast<int>(step.action) << ", " << step.delay.count() << " ms, try "
         << step.restore_try << ", why \"" << step.why << "\", log \"" << step.log << "\"}";
}

namespace {

using Action = PushStep::Action;
using Kind = PushEvent::Kind;
using platform::DesktopRect;

const DesktopRect xga{0, 0, 1024, 768}, full_hd{0, 0, 1920, 1080};

// Why the picture was cut, as the log line begins, and that line with the try to come.
std::string why(const std::string& reason) {
    return "日志: 画面中断 - " + reason;
}
std::string cut(const std::string& reason, int next) {
    return why(reason) + "，正在恢复推流，第 " + std::to_string(next) + " 次尝试...";
}

// A push of the current stream 2, on an XGA desktop, in one of its phases.
struct Phase {
    bool streaming = true;
    bool reached = true;
    bool flowing = true;
    int restore_try = 0;
    bool waiting = false;
    std::chrono::seconds running{30};  // how long the current FFmpeg has run
    std::string log = std::string(text::log_started);
};

const std::string cut_why = why("FFmpeg已退出，退出码: 1");
const Phase first_try{.reached = false, .flowing = false};
const Phase flowing{};
const Phase restoring{.flowing = false, .restore_try = 2, .running = 1s};
const Phase stuck{.flowing = false, .restore_try = 2, .running = 4s};
const Phase waiting{.flowing = false, .restore_try = 2, .waiting = true};
const Phase stopped{.streaming = false, .flowing = false, .log = std::string(text::log_stopped)};
const Phase warned{.log = std::string(text::log_server_lost)};
const Phase warned_first{
    .reached = false, .flowing = false, .log = std::string(text::log_server_lost)};

TEST(PushStep, WhichEndRestartsHowSoonAndWhatTheLogSays) {
    const std::string exited = std::string(text::log_stream_exited);
    const std::string desktop = std::string(text::log_desktop_changed);
    const struct {
        const char* name;
        Phase phase;
        PushEvent event;
        PushStep step;
    } cases[] = {
        // Its FFmpeg ends: a push that never got going is over, one the room had is restored.
        {"never got going: no server, refused, no encoder",
         first_try,
         {Kind::ended, 2, 1, xga},
         {Action::end, 0ms, 0, "", exited + "1"}},
        {"the room had it: server gone",
         flowing,
         {Kind::ended, 2, 1, xga},
         {Action::restart, 250ms, 1, why("FFmpeg已退出，退出码: 1"),
          cut("FFmpeg已退出，退出码: 1", 1)}},
        {"the room had it: ended cleanly, as on a lock screen",
         flowing,
         {Kind::ended, 2, 0, xga},
         {Action::restart, 250ms, 1, why("FFmpeg已退出，退出码: 0"),
          cut("FFmpeg已退出，退出码: 0", 1)}},
        {"the room had it: crashed",
         flowing,
         {Kind::ended, 2, 139, xga},
         {Action::restart, 250ms, 1, why("FFmpeg已退出，退出码: 139"),
          cut("FFmpeg已退出，退出码: 139", 1)}},
        {"a try refused by a server that is back but not ready",
         restoring,
         {Kind::ended, 2, 1, xga},
         {Action::restart, 2000ms, 3, why("FFmpeg已退出，退出码: 1"),
          cut("FFmpeg已退出，退出码: 1", 3)}},
        {"the desktop changed under it",
         first_try,
         {Kind::ended, 2, 1, full_hd},
         {Action::restart, 0ms, 0, "", desktop}},
        {"an earlier push's end", flowing, {Kind::ended, 1, 1, xga}, {}},
        {"ended after the stop", stopped, {Kind::ended, 2, 137, xga}, {}},
        {"the ended FFmpeg's late word while its next try waits",
         waiting,
         {Kind::ended, 2, 1, xga},
         {}},
        // A running FFmpeg that sends nothing for a while.
        {"stuck after the room had it",
         flowing,
         {Kind::stalled, 2},
         {Action::restart, 250ms, 1, why("10秒没有新画面"), cut("10秒没有新画面", 1)}},
        {"a try stuck connecting",
         restoring,
         {Kind::stalled, 2},
         {Action::restart, 2000ms, 3, why("10秒没有新画面"), cut("10秒没有新画面", 3)}},
        {"still connecting on the first try", first_try, {Kind::stalled, 2}, {}},
        {"an earlier push's", flowing, {Kind::stalled, 1}, {}},
        // Frames go out.
        {"the first try's", first_try, {Kind::flowing, 2}, {Action::flows, 0ms, 0, "", ""}},
        {"a try's: the push is back",
         restoring,
         {Kind::flowing, 2},
         {Action::flows, 0ms, 0, "", std::string(text::log_restored)}},
        {"the first try's, after the server was said lost",
         warned_first,
         {Kind::flowing, 2},
         {Action::flows, 0ms, 0, "", std::string(text::log_started)}},
        {"an earlier push's", restoring, {Kind::flowing, 1}, {}},
        {"after the stop", stopped, {Kind::flowing, 2}, {}},
        // The wait before a try.
        {"over: the try starts", waiting, {Kind::retry_due, 2}, {Action::restart, 0ms, 2, "", ""}},
        {"over for a wait already ended", waiting, {Kind::retry_due, 1}, {}},
        {"over after the stop", stopped, {Kind::retry_due, 2}, {}},
        // The desktop watch.
        {"a new desktop",
         flowing,
         {Kind::desktop_changed, 2, 0, full_hd},
         {Action::restart, 0ms, 0, "", desktop}},
        {"a new desktop during a try",
         restoring,
         {Kind::desktop_changed, 2, 0, full_hd},
         {Action::restart, 0ms, 2, "", desktop}},
        {"a new desktop while nothing runs: the next try takes it",
         waiting,
         {Kind::desktop_changed, 2, 0, full_hd},
         {}},
        // The monitor on the push's server.
        {"gone while the picture flows",
         flowing,
         {Kind::server_lost},
         {Action::none, 0ms, 0, "", std::string(text::log_server_lost)}},
        {"gone before the first frames",
         first_try,
         {Kind::server_lost},
         {Action::none, 0ms, 0, "", std::string(text::log_server_lost)}},
        {"gone while restoring: the line says so already", restoring, {Kind::server_lost}, {}},
        {"gone after the stop", stopped, {Kind::server_lost}, {}},
        {"back while a try waits: it starts now",
         waiting,
         {Kind::server_back},
         {Action::restart, 0ms, 2, "", ""}},
        {"back while a try knocks in vain since before",
         stuck,
         {Kind::server_back},
         {Action::restart, 0ms, 3, cut_why, cut("FFmpeg已退出，退出码: 1", 3)}},
        {"back while a new try connects", restoring, {Kind::server_back}, {}},
        {"back after it was said lost",
         warned,
         {Kind::server_back},
         {Action::none, 0ms, 0, "", std::string(text::log_server_back)}},
        {"back, nothing said", flowing, {Kind::server_back}, {}},
        {"back after the stop", stopped, {Kind::server_back}, {}},
    };
    const auto now = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamState state;
        state.streaming = c.phase.streaming;
        state.reached = c.phase.reached;
        state.flowing = c.phase.flowing;
        state.restore_try = c.phase.restore_try;
        state.waiting = c.phase.waiting;
        state.started_at = now - c.phase.running;
        state.log = c.phase.log;
        state.cut_why = c.phase.restore_try ? cut_why : "";
        state.stream_generation = 2;
        state.desktop = xga;
        EXPECT_EQ(push_step(state, c.event, now), c.step);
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

TEST(PushStep, ProgressLinesGiveTheFrameCount) {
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

}  // namespace
