// The start/stop button's actions: FFmpeg pushing the desktop, and the kill tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/addresses.h"
#include "core/channel.h"
#include "core/config_file.h"
#include "core/ffmpeg_probe.h"
#include "core/log_line.h"
#include "platform/platform.h"

struct PushProgress;

// What the actions change; the window shows it.
struct StreamState {
    bool streaming = false;
    LogLine log;
    // Which push is the current one, so a report about an earlier one is ignored.
    std::uint64_t stream_generation = 0;
    // The FFmpeg of the latest start, shared with the watcher that waits for it.
    std::shared_ptr<platform::Child> child;
    // The current push's desktop watch, stopped with the push.
    std::shared_ptr<platform::DesktopReader> watch;
    // What the latest FFmpeg reports sending, shared with its reader and stall watch.
    std::shared_ptr<PushProgress> progress;
    // What the current push was started with, and the desktop it grabs: a push
    // restarted for a new desktop keeps its address.
    Config pushed;
    std::optional<platform::DesktopRect> desktop;

    // Frames have gone to the room since the click: from then on the push is kept alive.
    bool reached = false;
    // The current FFmpeg has sent frames.
    bool flowing = false;
    // The try of restoring a cut push that runs or comes next; 0 while nothing is cut.
    int restore_try = 0;
    // Why the picture was cut, as the log line says it.
    std::string cut_why;
    // Cut, and no FFmpeg of ours runs until the next try is due.
    bool waiting = false;
    std::chrono::steady_clock::time_point started_at;

    // Where the desktop is read from, and how long a new one must stay to count.
    std::function<std::unique_ptr<platform::DesktopReader>()> open_desktop =
        platform::desktop_reader;
    std::chrono::milliseconds desktop_settle{50};
    // How long a running FFmpeg may report no new frame before it counts as stuck.
    std::chrono::milliseconds stall_after{10'000};
    // What each configured FFmpeg knows, asked before a click needs it.
    FrameOptions frame_options;
};

// The picture the room gets of a desktop larger than 1920x1080: scaled down to fit
// in it, its shape kept, its sides even. Nothing for a desktop that fits, which is
// pushed at its own size, padded to even sides.
struct PictureSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};
std::optional<PictureSize> scaled_size(int width, int height);

// FFmpeg's arguments for `config`, the push address last, for the desktop as read
// before the start (nothing if it could not be) and the FFmpeg's pass-through option.
std::vector<std::string> ffmpeg_arguments(const Config& config,
                                          const std::optional<platform::DesktopRect>& desktop = {},
                                          FrameOption frames = FrameOption::none);

// A click on the start/stop button.
void handle_stream_click(StreamState& state, const Config& config, bool ffmpeg_found,
                         const Sender& tx);

// Starts FFmpeg for `config`; watchers report its end, and a new desktop, on `tx`.
void start_stream(StreamState& state, const Config& config, const Sender& tx);
void stop_stream(StreamState& state);

// Whether stream `stream`, if it is the current push, must start again because
// the desktop, now `now`, is no longer the one its FFmpeg grabs.
bool desktop_moved(const StreamState& state, std::uint64_t stream,
                   const std::optional<platform::DesktopRect>& now);

// The frame count of one line of FFmpeg's progress report ("frame=123").
std::optional<std::int64_t> progress_frames(std::string_view line);

// What the intake hears about the push: its FFmpeg's reports, the desktop watch's,
// the wait before a try, and the monitor's word on the push's server.
struct PushEvent {
    enum class Kind {
        ended,
        stalled,
        flowing,
        desktop_changed,
        retry_due,
        server_lost,
        server_back
    };
    PushEvent(Kind what, std::uint64_t of_stream = 0, int code = 0,
              std::optional<platform::DesktopRect> desktop_now = {})
        : kind(what), stream(of_stream), exit_code(code), desktop(desktop_now) {}
    Kind kind;
    std::uint64_t stream = 0;                      // the push it is about (not for the server's)
    int exit_code = 0;                             // ended
    std::optional<platform::DesktopRect> desktop;  // ended, desktop_changed: the desktop now
};

// What the window does about it.
struct PushStep {
    enum class Action {
        none,
        flows,    // the current FFmpeg sends frames: the push has reached the room
        end,      // the push is over: the start button again
        restart,  // the current FFmpeg (if any) ended, the push started again after `delay`
    };
    Action action = Action::none;
    std::chrono::milliseconds delay{0};
    int restore_try = 0;  // flows, restart: the try of restoring from then on
    std::string why;      // restart: why the picture was cut, if it now is
    std::string log;      // the new log line; empty: unchanged
    friend bool operator==(const PushStep&, const PushStep&) = default;
};

// The wait before try `restore_try` of restoring a cut push: soon at first, then
// longer, never more than 3 s, so the picture is back soon after the server.
std::chrono::milliseconds retry_delay(int restore_try);

// Whether the push starts again, and when, or ends, for `event` at `now`.
PushStep push_step(const StreamState& state, const PushEvent& event,
                   std::chrono::steady_clock::time_point now);

// The intake's part: acts on push_step's answer. Reports about an earlier push do nothing.
void handle_push_event(StreamState& state, const PushEvent& event, const Sender& tx);
