// The one decision of the push: on each of its events, whether it flows, ends or
// starts again, and when; from plain values, with no clock, thread or process.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/log_line.h"
#include "core/push_event.h"
#include "platform/platform.h"

// Where the push stands.
enum class PushPhase : std::uint8_t {
    idle,         // no push: never started, stopped, or over
    starting,     // an FFmpeg of ours runs, and the room has had no frames since the click
    pushing,      // frames have gone to the room; its FFmpeg (or the one a new desktop
                  // started) runs
    cut_waiting,  // cut, and no FFmpeg of ours runs until the next try is due
    restarting,   // a try's FFmpeg runs after a cut and has sent no frames yet
};

// What only a cut push has: the try of restoring it that waits or runs (from 1),
// and why the picture was cut, as the log line says it.
struct PushCut {
    int restore_try = 0;
    std::string why;
    // The push's connection before the cut may linger on the server (a link gone
    // silent, an FFmpeg stuck), so a publisher there may be this window's own.
    bool linger = false;
    friend bool operator==(const PushCut&, const PushCut&) = default;
};

// What the decision reads of the push.
struct PushStatus {
    PushPhase phase = PushPhase::idle;
    // cut_waiting and restarting only; empty in every other phase.
    PushCut cut;
    LogLine log;
    // Which push is the current one, so a report about an earlier one is ignored.
    std::uint64_t stream_generation = 0;
    // The desktop the current FFmpeg grabs, and when it started.
    std::optional<platform::DesktopRect> desktop;
    std::chrono::steady_clock::time_point started_at;
    // cut_waiting and restarting: when the picture was cut; for a push the monitor
    // lost the server of, when it did, the room having had nothing since.
    std::chrono::steady_clock::time_point cut_since;
    // pushing only: the monitor has found the server gone since the frames began,
    // so its FFmpeg may sit on a connection whose retries have backed off.
    bool server_gone = false;

    // A push is on: the button offers stop.
    bool streaming() const { return phase != PushPhase::idle; }
    bool cut_phase() const {
        return phase == PushPhase::cut_waiting || phase == PushPhase::restarting;
    }
    // Goes to `next`, with the cut only where it has one.
    void enter(PushPhase next, PushCut with = {}) {
        phase = next;
        bool cut_phase = next == PushPhase::cut_waiting || next == PushPhase::restarting;
        cut = cut_phase ? std::move(with) : PushCut{};
        server_gone = false;
    }
};

// What the window does about an event.
struct PushStep {
    enum class Action {
        none,
        flows,    // the current FFmpeg sends frames: the push has reached the room
        end,      // the push is over: the start button again
        restart,  // the current FFmpeg (if any) ended; a cut push's next try waits `delay`
                  // and asks who holds the room, a new desktop's push starts again now
        retry,    // the try that waited starts now: the room is not someone else's
        lost,     // the server is gone while frames flowed: its return restarts the push
    };
    Action action = Action::none;
    std::chrono::milliseconds delay{0};
    // restart: the cut it restores (the try to come, and why), or none for a new desktop
    // while nothing is cut.
    PushCut cut;
    std::string log;  // the new log line; empty: unchanged
    friend bool operator==(const PushStep&, const PushStep&) = default;
};

// The wait before try `restore_try` of restoring a cut push: soon at first, then
// longer, never more than 3 s, so the picture is back soon after the server.
std::chrono::milliseconds retry_delay(int restore_try);

// Whether stream `stream`, if it is the current push, must start again because
// the desktop, now `now`, is no longer the one its FFmpeg grabs.
bool desktop_moved(const PushStatus& status, std::uint64_t stream,
                   const std::optional<platform::DesktopRect>& now);

// Whether someone else has the room by a later click, so that no try of ours may
// take it, as `room` stands at `now`.
bool room_taken(const PushStatus& status, RoomHolder room,
                std::chrono::steady_clock::time_point now);

// Whether the push starts again, and when, or ends, for `event` at `now`.
PushStep push_step(const PushStatus& status, const PushEvent& event,
                   std::chrono::steady_clock::time_point now);
