#include "core/stream_control.h"

#include <thread>

#include "app/app_state.h"
#include "core/ui_text.h"
#include "platform/platform.h"

std::string push_address(const Config& config) {
    return "rtsp://" + config.server_ip + ":8554/" + config.stream_path;
}

std::vector<std::string> ffmpeg_arguments(const Config& config) {
    std::vector<std::string> args = platform::screen_grab_args();
    // 4:2:0 so browsers can decode it; a key frame every second so a viewer who
    // joins late, or lost a packet, has a picture again within a second.
    for (const char* arg : {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                            "-pix_fmt", "yuv420p", "-g", "30", "-f", "rtsp"})
        args.emplace_back(arg);
    args.push_back(push_address(config));
    return args;
}

void handle_stream_click(CorvaneApp& app) {
    if (app.streaming) {
        stop_stream(app);
    } else if (app.ffmpeg_found) {
        start_stream(app);
    } else {
        app.log = text::log_not_installed;
    }
}

void start_stream(CorvaneApp& app) {
    platform::SpawnResult result =
        platform::spawn(app.config.ffmpeg_path, ffmpeg_arguments(app.config));
    if (!result.child) {
        app.log = std::string(text::log_start_failed) + result.error;
        return;
    }
    app.streaming = true;
    app.log = text::log_started;
    // Only a watcher keeps the child, to report (and reap) its end.
    std::uint64_t stream = ++app.stream_generation;
    std::thread([child = std::move(result.child), tx = app.tx.clone(), stream] {
        int code = child->wait();
        tx.send(Message{Message::StreamEnded{stream, code}});
    }).detach();
}

void stop_stream(CorvaneApp& app) {
    platform::run_to_completion(platform::kill_program(), platform::kill_args());
    app.streaming = false;
    app.log = text::log_stopped;
}

void handle_stream_ended(CorvaneApp& app, const Message::StreamEnded& ended) {
    if (!app.streaming || ended.stream != app.stream_generation) return;
    app.streaming = false;
    app.log = std::string(text::log_stream_exited) + std::to_string(ended.exit_code);
}
