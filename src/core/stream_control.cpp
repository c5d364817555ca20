#include "core/stream_control.h"

#include <thread>

#include "core/ui_text.h"
#include "platform/platform.h"

std::vector<std::string> ffmpeg_arguments(const Config& config) {
    platform::ScreenGrab grab = platform::screen_grab();
    std::vector<std::string> args = {"-f", grab.format, "-framerate", "30", "-i", grab.input};
    // 4:2:0 so browsers can decode it, on a picture padded to even sides, which
    // 4:2:0 needs and an odd-sized desktop lacks; a key frame every second so a
    // viewer who joins late, or lost a packet, has a picture again within a second.
    // The media rides the RTSP connection itself: networks that filter UDP would
    // otherwise swallow it while the handshake (and the port check) succeeds, and
    // a lost UDP packet damages the picture until the next key frame.
    for (const char* arg : {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                            "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p", "-g",
                            "30", "-rtsp_transport", "tcp", "-f", "rtsp"})
        args.emplace_back(arg);
    args.push_back(push_address(config));
    return args;
}

void handle_stream_click(StreamState& state, const Config& config, bool ffmpeg_found,
                         const Sender& tx) {
    if (state.streaming) {
        stop_stream(state);
    } else if (ffmpeg_found) {
        start_stream(state, config, tx);
    } else {
        state.log = text::log_not_installed;
    }
}

void start_stream(StreamState& state, const Config& config, const Sender& tx) {
    platform::SpawnResult result = platform::spawn(config.ffmpeg_path, ffmpeg_arguments(config));
    if (!result.child) {
        state.log = std::string(text::log_start_failed) + result.error;
        return;
    }
    state.streaming = true;
    state.log = text::log_started;
    // The watcher reports (and reaps) its end; the state keeps it for the stop action.
    std::uint64_t stream = ++state.stream_generation;
    state.child = std::move(result.child);
    std::thread([child = state.child, tx = tx.clone(), stream] {
        int code = child->wait();
        tx.send(Message{Message::StreamEnded{stream, code}});
    }).detach();
}

void stop_stream(StreamState& state) {
    platform::Command kill = platform::kill_command();
    platform::run_to_completion(kill.program, kill.args);
    // By name first: that also ends a push an earlier window left running, as
    // closing the window does not stop it. Then our own FFmpeg, which the name
    // misses when its file is called otherwise.
    if (state.child) state.child->terminate(std::chrono::seconds(5));
    state.child.reset();
    state.streaming = false;
    state.log = text::log_stopped;
}

void handle_stream_ended(StreamState& state, const Message::StreamEnded& ended) {
    if (!state.streaming) return;  // stopped already: the stop line stays
    state.streaming = false;
    state.child.reset();  // ended and reaped: nothing left to stop
    state.log = std::string(text::log_stream_exited) + std::to_string(ended.exit_code);
}
