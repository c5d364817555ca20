// The start/stop button's actions: FFmpeg pushing the desktop, and the kill tool.
#pragma once

#include <string>
#include <vector>

#include "core/config_file.h"
#include "core/monitor.h"

struct CorvaneApp;

// "rtsp://" + server_ip + ":8554/" + stream_path, joined as they stand.
std::string push_address(const Config& config);

// FFmpeg's arguments for `config`, the push address last.
std::vector<std::string> ffmpeg_arguments(const Config& config);

// A click on the start/stop button.
void handle_stream_click(CorvaneApp& app);

void start_stream(CorvaneApp& app);
void stop_stream(CorvaneApp& app);

// The watcher's report that a stream's FFmpeg ended.
void handle_stream_ended(CorvaneApp& app, const Message::StreamEnded& ended);
