// What happens to a push, as its watchers, its wait before a try and the monitor
// report it; one kind of report, so the intake hands each on as it came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"

struct PushEvent {
    enum class Kind : std::uint8_t {
        ended,            // the push's FFmpeg ended by itself or was ended
        stalled,          // it still runs but has reported no new frame for a while
        flowing,          // it reports its first frames sent: the server took the push
        desktop_changed,  // the desktop is no longer the one it grabs
        retry_due,        // the wait before the next try of a cut push is over
        server_lost,      // the monitor no longer reaches the push's server
        server_back,      // and reaches it again
    };
    PushEvent(Kind what, std::uint64_t of_stream = 0, int code = 0,
              std::optional<platform::DesktopRect> desktop_now = {}, std::string why = {})
        : kind(what),
          stream(of_stream),
          exit_code(code),
          desktop(desktop_now),
          reason(std::move(why)) {}
    Kind kind;
    // The push it is about (its FFmpeg's, or its wait's, number); not for the server's.
    std::uint64_t stream = 0;
    int exit_code = 0;  // ended
    // ended, desktop_changed: the desktop then, where the push's own was known.
    std::optional<platform::DesktopRect> desktop;
    // ended: why FFmpeg failed, read from its error output, in the presenter's words
    // with what to check (failure_text); empty where nothing tells.
    std::string reason;
};
