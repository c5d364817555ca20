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
};

// FFmpeg's arguments for `config`, the push address last.
std::vector<std::string> ffmpeg_arguments(const Config& config);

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
