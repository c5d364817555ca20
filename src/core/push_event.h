// What happens to a push, as its watchers, its wait before a try and the monitor
// report it; one kind of report, so the intake hands each on as it came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"

// Who publishes on the push's path now, as the server answers for it (room_check).
enum class RoomHolder : std::uint8_t {
    not_asked,  // no one asked the server
    unknown,    // the server did not say: it refused, or did not answer the question
    silent,     // nothing answered: a try started now might get through at any time later
    free,       // no one publishes there
    ours,       // this window's own push: one the server still holds from before
    earlier,    // another presenter's push, started by a click before ours
    later,      // another presenter's, started by a click after ours: theirs now
    someone,    // someone else's, or one the answer does not tell from ours
};

struct PushEvent {
    enum class Kind : std::uint8_t {
        ended,            // the push's FFmpeg ended by itself or was ended
        stalled,          // it still runs but has reported no new frame for a while
        flowing,          // it reports its first frames sent: the server took the push
        desktop_changed,  // the desktop is no longer the one it grabs
        retry_due,        // the wait before the next try of a cut push is over
        server_lost,      // the monitor no longer reaches the push's server
        server_back,      // and reaches it again
        sound_lost,       // the push's sound could not be opened, or was lost: `reason` says why
        sound_back,       // its capture was opened again
    };
    PushEvent(Kind what, std::uint64_t of_stream = 0, int code = 0,
              std::optional<platform::DesktopRect> desktop_now = {}, std::string why = {},
              RoomHolder holder = RoomHolder::not_asked)
        : kind(what),
          stream(of_stream),
          exit_code(code),
          desktop(desktop_now),
          reason(std::move(why)),
          room(holder) {}
    Kind kind;
    // The push it is about (its FFmpeg's, or its wait's, number); not for the server's.
    std::uint64_t stream = 0;
    int exit_code = 0;  // ended
    // ended, desktop_changed: the desktop then, where the push's own was known.
    std::optional<platform::DesktopRect> desktop;
    // sound_lost: why, in the system's words. ended: why FFmpeg failed, read from its error output,
    // in the presenter's words with what to check (failure_text); empty where nothing tells.
    std::string reason;
    // ended, retry_due: who publishes on the push's path, where it was asked.
    RoomHolder room = RoomHolder::not_asked;
};
