#include "core/stream_control.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/ui_text.h"

namespace {

// Waits for the desktop to change, then for the new one to stay a while, so that
// the steps of one change (a monitor added, then its mode set) make one restart;
// then reports it once. Only while the push runs: nothing is read in between.
void watch_desktop(std::shared_ptr<platform::DesktopReader> reader, Sender tx, std::uint64_t stream,
                   platform::DesktopRect pushed, std::chrono::milliseconds settle) {
    std::optional<platform::DesktopRect> seen = pushed;
    for (;;) {
        bool pending = seen && *seen != pushed;
        if (!reader->wait(pending ? settle : platform::DesktopReader::forever)) return;
        std::optional<platform::DesktopRect> now = reader->read();
        if (pending && now == seen) {
            tx.send(Message{Message::DesktopChanged{stream, *now}});
            return;
        }
        seen = now;
    }
}

// Ends this window's own push, and its watchers, leaving the kill tool out.
void end_push(StreamState& state) {
    if (state.watch) state.watch->stop();
    state.watch.reset();
    if (state.child) state.child->terminate(std::chrono::seconds(5));
    state.child.reset();
}

// Starts FFmpeg for `config` with the watchers of its end and of the desktop;
// the system's error text when it could not be started.
std::optional<std::string> launch(StreamState& state, const Config& config, const Sender& tx) {
    // Read before FFmpeg starts: a change in between then shows as one.
    std::unique_ptr<platform::DesktopReader> reader = state.open_desktop();
    std::optional<platform::DesktopRect> desktop = reader ? reader->read() : std::nullopt;
    // An FFmpeg not yet asked gets no pass-through option: the push starts all the same.
    FrameOption frames = state.frame_options.known(config.ffmpeg_path).value_or(FrameOption::none);
    platform::SpawnResult result =
        platform::spawn(config.ffmpeg_path, ffmpeg_arguments(config, desktop, frames));
    if (!result.child) return result.error;

    std::uint64_t stream = ++state.stream_generation;
    state.child = std::move(result.child);
    state.pushed = config;
    state.desktop = desktop;
    // The end watcher reports (and reaps) the end, with the desktop as it then is.
    std::thread([child = state.child, tx = tx.clone(), stream, desktop,
                 open_desktop = state.open_desktop] {
        int code = child->wait();
        std::optional<platform::DesktopRect> now;
        if (desktop) {
            if (auto after = open_desktop()) now = after->read();
        }
        tx.send(Message{Message::StreamEnded{stream, code, now}});
    }).detach();
    if (desktop) {
        state.watch = std::move(reader);
        std::thread(watch_desktop, state.watch, tx.clone(), stream, *desktop, state.desktop_settle)
            .detach();
    }
    return std::nullopt;
}

// The push again, as it was started, for the desktop as it is now.
void restart_stream(StreamState& state, const Sender& tx) {
    end_push(state);
    if (auto error = launch(state, state.pushed, tx)) {
        state.streaming = false;
        state.log = std::string(text::log_start_failed) + *error;
        return;
    }
    state.log = text::log_desktop_changed;
}

// A ceiling on the push's rate, so that a video on the screen fits a room's
// network of 6 Mbit/s and up instead of queueing the room's picture behind it:
// 2 bits per pixel a second (4.1 Mbit/s at 1080p). Half a second of it buffered,
// a bit per pixel: a text slide's key frame, every second, then goes out whole,
// not blurred and refined again. Unknown, the desktop counts as the largest picture.
std::vector<std::string> rate_arguments(const std::optional<platform::DesktopRect>& desktop) {
    PictureSize picture{1920, 1080};
    if (desktop && desktop->width > 0 && desktop->height > 0)
        picture =
            scaled_size(desktop->width, desktop->height)
                .value_or(PictureSize{(desktop->width + 1) / 2 * 2, (desktop->height + 1) / 2 * 2});
    int kbit = picture.width * picture.height / 500;
    return {"-maxrate", std::to_string(kbit) + "k", "-bufsize", std::to_string(kbit / 2) + "k"};
}

}  // namespace

std::optional<PictureSize> scaled_size(int width, int height) {
    constexpr int max_width = 1920, max_height = 1080;
    if (width <= 0 || height <= 0 || (width <= max_width && height <= max_height))
        return std::nullopt;
    double factor =
        std::min(static_cast<double>(max_width) / width, static_cast<double>(max_height) / height);
    auto even = [factor](int side, int limit) {
        int scaled = 2 * static_cast<int>(std::lround(side * factor / 2));
        return std::clamp(scaled, 2, limit);
    };
    return PictureSize{even(width, max_width), even(height, max_height)};
}

std::vector<std::string> ffmpeg_arguments(const Config& config,
                                          const std::optional<platform::DesktopRect>& desktop,
                                          FrameOption frames) {
    platform::ScreenGrab grab = platform::screen_grab();
    std::vector<std::string> args = {"-f", grab.format, "-framerate", "30", "-i", grab.input};
    for (const char* arg : {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency"})
        args.emplace_back(arg);
    for (std::string& arg : rate_arguments(desktop)) args.push_back(std::move(arg));
    // A desktop larger than 1080p is scaled down to it, as meeting-room receivers
    // and browsers take no more, and a slow PC could not encode more in time.
    // Anything else is padded to even sides, which 4:2:0 needs and an odd-sized
    // desktop lacks. Bilinear: a fraction of bicubic's cost, and text stays legible.
    std::optional<PictureSize> scaled =
        desktop ? scaled_size(desktop->width, desktop->height) : std::nullopt;
    args.emplace_back("-vf");
    args.push_back(scaled ? "scale=" + std::to_string(scaled->width) + ":" +
                                std::to_string(scaled->height) + ":flags=bilinear"
                          : "pad=ceil(iw/2)*2:ceil(ih/2)*2");
    // 4:2:0 so browsers can decode it. A key frame every second of time, whatever
    // the frame rate, so a viewer who joins late, or lost a packet, has a picture
    // again within a second.
    for (const char* arg : {"-pix_fmt", "yuv420p", "-force_key_frames", "expr:gte(t,n_forced*1)"})
        args.emplace_back(arg);
    // Every grabbed frame passed on as it is: frames duplicated up to 30 a second
    // on a PC that grabs fewer would leave the encoder more than it can do, and
    // the room's picture falling further behind for as long as the push runs.
    for (std::string& arg : frame_option_arguments(frames)) args.push_back(std::move(arg));
    // The media rides the RTSP connection itself: networks that filter UDP would
    // otherwise swallow it while the handshake (and the port check) succeeds, and
    // a lost UDP packet damages the picture until the next key frame.
    for (const char* arg : {"-rtsp_transport", "tcp", "-f", "rtsp"}) args.emplace_back(arg);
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
    if (auto error = launch(state, config, tx)) {
        state.log = std::string(text::log_start_failed) + *error;
        return;
    }
    state.streaming = true;
    state.log = text::log_started;
}

void stop_stream(StreamState& state) {
    platform::Command kill = platform::kill_command();
    platform::run_to_completion(kill.program, kill.args);
    // By name first: that also ends a push an earlier window left running, as
    // closing the window does not stop it. Then our own FFmpeg, which the name
    // misses when its file is called otherwise.
    end_push(state);
    state.streaming = false;
    state.log = text::log_stopped;
}

bool desktop_moved(const StreamState& state, std::uint64_t stream,
                   const std::optional<platform::DesktopRect>& now) {
    return state.streaming && stream == state.stream_generation && state.desktop && now &&
           *now != *state.desktop;
}

void handle_stream_ended(StreamState& state, const Message::StreamEnded& ended, const Sender& tx) {
    if (desktop_moved(state, ended.stream, ended.desktop)) {
        restart_stream(state, tx);
        return;
    }
    if (!state.streaming) return;  // stopped already: the stop line stays
    state.streaming = false;
    end_push(state);  // ended and reaped: only the desktop watch is left to end
    state.log = std::string(text::log_stream_exited) + std::to_string(ended.exit_code);
}

void handle_desktop_changed(StreamState& state, const Message::DesktopChanged& changed,
                            const Sender& tx) {
    if (desktop_moved(state, changed.stream, changed.desktop)) restart_stream(state, tx);
}
