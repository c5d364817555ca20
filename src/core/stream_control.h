// The start/stop button's actions: FFmpeg pushing the desktop, and the kill tool.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/addresses.h"
#include "core/channel.h"
#include "core/config_file.h"

namespace platform {
class Child;
}

// What the actions change; the window shows it.
struct StreamState {
    bool streaming = false;
    std::string log;
    // Which push is the current one, so a report about an earlier one is ignored.
    std::uint64_t stream_generation = 0;
    // The FFmpeg of the latest start, shared with the watcher that waits for it.
    std::shared_ptr<platform::Child> child;
};

// FFmpeg's arguments for `config`, the push address last.
std::vector<std::string> ffmpeg_arguments(const Config& config);

// A click on the start/stop button.
void handle_stream_click(StreamState& state, const Config& config, bool ffmpeg_found,
                         const Sender& tx);

// Starts FFmpeg for `config`; a watcher reports its end on `tx`.
void start_stream(StreamState& state, const Config& config, const Sender& tx);
void stop_stream(StreamState& state);

// The watcher's report that the current stream's FFmpeg ended; the intake drops
// those about earlier streams.
void handle_stream_ended(StreamState& state, const Message::StreamEnded& ended);
