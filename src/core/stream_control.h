// The start/stop button's actions, and the intake's acting on the push's events.
#pragma once

#include "core/channel.h"
#include "core/config_file.h"
#include "core/push_event.h"
#include "core/push_process.h"

// A click on the start/stop button.
void handle_stream_click(StreamState& state, const Config& config, bool ffmpeg_found,
                         const Sender& tx);

// Starts FFmpeg for `config`; watchers report its end, and a new desktop, on `tx`.
void start_stream(StreamState& state, const Config& config, const Sender& tx);
// The kill tool, then this window's own FFmpeg: nothing starts again.
void stop_stream(StreamState& state);

// The intake's part: acts on push_step's answer. Reports about an earlier push do nothing.
void handle_push_event(StreamState& state, const PushEvent& event, const Sender& tx);
