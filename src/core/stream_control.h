// The start/stop button's actions: FFmpeg pushing the desktop, and the kill tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/addresses.h"
#include "core/channel.h"
#include "core/config_file.h"
#include "core/ffmpeg_probe.h"
#include "platform/platform.h"

// What the actions change; the window shows it.
struct StreamState {
    bool streaming = false;
    std::string log;
    // Which push is the current one, so a report about an earlier one is ignored.
    std::uint64_t stream_generation = 0;
    // The FFmpeg of the latest start, shared with the watcher that waits for it.
    std::shared_ptr<platform::Child> child;
    // The current push's desktop watch, stopped with the push.
    std::shared_ptr<platform::DesktopReader> watch;
    // What the current push was started with, and the desktop it grabs: a push
    // restarted for a new desktop keeps its address.
    Config pushed;
    std::optional<platform::DesktopRect> desktop;

    // Where the desktop is read from, and how long a new one must stay to count.
    std::function<std::unique_ptr<platform::DesktopReader>()> open_desktop =
        platform::desktop_reader;
    std::chrono::milliseconds desktop_settle{50};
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

// The watcher's report that the current stream's FFmpeg ended: the exit line, or
// a restart when the desktop it grabbed changed (a grabber may end on that).
// The intake drops reports about earlier streams.
void handle_stream_ended(StreamState& state, const Message::StreamEnded& ended, const Sender& tx);

// The desktop watch's report: the push starts again for the new desktop.
void handle_desktop_changed(StreamState& state, const Message::DesktopChanged& changed,
                            const Sender& tx);
