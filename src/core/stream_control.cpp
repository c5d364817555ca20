#include "core/stream_control.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <mutex>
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

}  // namespace

// What an FFmpeg has reported sending, for its stall watch. Over once it ended
// or was ended.
struct PushProgress {
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t frames = 0;
    std::chrono::steady_clock::time_point last_new = std::chrono::steady_clock::now();
    bool over = false;
    bool read_to_end = false;

    void end() {
        std::lock_guard lock(mutex);
        over = true;
        changed.notify_all();
    }
    // The reader has taken in all the child wrote, so its first frames are told
    // before its end; bounded, as the pipe may be held open by another child.
    void wait_read(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [this] { return read_to_end; });
    }
};

namespace {

// Reads FFmpeg's progress report off the GUI thread; tells the window once when
// frames first go out; the stall watch reads the time of the latest new one.
void read_progress(std::shared_ptr<platform::Child> child, std::shared_ptr<PushProgress> progress,
                   Sender tx, std::uint64_t stream) {
    std::string pending;
    char buffer[4096];
    bool told = false;
    while (std::size_t n = child->read_output(buffer, sizeof buffer)) {
        pending.append(buffer, n);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::optional<std::int64_t> frames =
                progress_frames(std::string_view(pending).substr(0, end));
            pending.erase(0, end + 1);
            if (!frames) continue;
            {
                std::lock_guard lock(progress->mutex);
                if (*frames <= progress->frames) continue;
                progress->frames = *frames;
                progress->last_new = std::chrono::steady_clock::now();
            }
            if (!told) tx.send(Message{Message::StreamFlowing{stream}});
            told = true;
        }
        if (pending.size() > sizeof buffer) pending.clear();  // no report line is that long
    }
    std::lock_guard lock(progress->mutex);
    progress->read_to_end = true;
    progress->changed.notify_all();
}

// Reports, every `after` that passes without a new frame, that the FFmpeg seems
// stuck (a full socket, a hung grabber); the intake decides whether that matters.
void watch_stall(std::shared_ptr<PushProgress> progress, Sender tx, std::uint64_t stream,
                 std::chrono::milliseconds after) {
    std::unique_lock lock(progress->mutex);
    // Woken only at the deadline or the end, not at every frame.
    auto deadline = progress->last_new + after;
    while (!progress->changed.wait_until(lock, deadline, [&] { return progress->over; })) {
        if (progress->last_new + after > deadline) {
            deadline = progress->last_new + after;
            continue;
        }
        tx.send(Message{Message::StreamStalled{stream}});
        deadline += after;
    }
}

// Ends this window's own push, and its watchers, leaving the kill tool out.
void end_push(StreamState& state) {
    if (state.watch) state.watch->stop();
    state.watch.reset();
    if (state.progress) state.progress->end();
    state.progress.reset();
    if (state.child) state.child->terminate(std::chrono::seconds(5));
    state.child.reset();
}

// Starts FFmpeg for `config` with the watchers of its end, its progress and the
// desktop; the system's error text when it could not be started.
std::optional<std::string> launch(StreamState& state, const Config& config, const Sender& tx) {
    // Read before FFmpeg starts: a change in between then shows as one.
    std::unique_ptr<platform::DesktopReader> reader = state.open_desktop();
    std::optional<platform::DesktopRect> desktop = reader ? reader->read() : std::nullopt;
    // An FFmpeg not yet asked gets no pass-through option: the push starts all the same.
    FrameOption frames = state.frame_options.known(config.ffmpeg_path).value_or(FrameOption::none);
    platform::SpawnResult result = platform::spawn(
        config.ffmpeg_path, ffmpeg_arguments(config, desktop, frames), platform::ChildOutput::pipe);
    if (!result.child) return result.error;

    std::uint64_t stream = ++state.stream_generation;
    state.child = std::move(result.child);
    state.pushed = config;
    state.desktop = desktop;
    state.waiting = false;
    state.flowing = false;
    state.started_at = std::chrono::steady_clock::now();
    state.progress = std::make_shared<PushProgress>();
    // The end watcher reports (and reaps) the end, with the desktop as it then is.
    std::thread([child = state.child, progress = state.progress, tx = tx.clone(), stream, desktop,
                 open_desktop = state.open_desktop] {
        int code = child->wait();
        progress->wait_read(std::chrono::seconds(1));
        progress->end();
        std::optional<platform::DesktopRect> now;
        if (desktop) {
            if (auto after = open_desktop()) now = after->read();
        }
        tx.send(Message{Message::StreamEnded{stream, code, now}});
    }).detach();
    std::thread(read_progress, state.child, state.progress, tx.clone(), stream).detach();
    std::thread(watch_stall, state.progress, tx.clone(), stream, state.stall_after).detach();
    if (desktop) {
        state.watch = std::move(reader);
        std::thread(watch_desktop, state.watch, tx.clone(), stream, *desktop, state.desktop_settle)
            .detach();
    }
    return std::nullopt;
}

// The step that restores a cut push: the next try, after its wait.
PushStep restore(const StreamState& state, std::string why) {
    int next = state.restore_try + 1;
    std::string log = why + std::string(text::log_restoring_try) + std::to_string(next) +
                      std::string(text::log_try_suffix);
    return {PushStep::Action::restart, retry_delay(next), next, std::move(why), std::move(log)};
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
    // The progress report to the window through standard output: frames sent tell
    // a push the room has had from one that never got going, and show a stuck one.
    std::vector<std::string> args = {"-progress",  "pipe:1", "-f", grab.format,
                                     "-framerate", "30",     "-i", grab.input};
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
    state.reached = false;
    state.restore_try = 0;
    state.cut_why.clear();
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
    state.waiting = false;
    state.log = text::log_stopped;
}

bool desktop_moved(const StreamState& state, std::uint64_t stream,
                   const std::optional<platform::DesktopRect>& now) {
    return state.streaming && stream == state.stream_generation && state.desktop && now &&
           *now != *state.desktop;
}

std::optional<std::int64_t> progress_frames(std::string_view line) {
    constexpr std::string_view key = "frame=";
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::int64_t frames = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), frames);
    if (error != std::errc() || end != line.data() + line.size() || frames < 0) return std::nullopt;
    return frames;
}

std::chrono::milliseconds retry_delay(int restore_try) {
    using std::chrono::milliseconds;
    constexpr milliseconds delays[] = {milliseconds(250), milliseconds(1000), milliseconds(2000)};
    if (restore_try >= 1 && restore_try <= static_cast<int>(std::size(delays)))
        return delays[restore_try - 1];
    return milliseconds(3000);
}

PushStep push_step(const StreamState& state, const PushEvent& event,
                   std::chrono::steady_clock::time_point now) {
    using Action = PushStep::Action;
    using Kind = PushEvent::Kind;
    // Stopped, or never started: nothing starts again.
    if (!state.streaming) return {};
    bool current = event.stream == state.stream_generation;
    bool running = !state.waiting;  // an FFmpeg of ours runs
    switch (event.kind) {
        case Kind::ended:
            if (!current || !running) return {};
            if (desktop_moved(state, event.stream, event.desktop))
                return {Action::restart,
                        {},
                        state.restore_try,
                        {},
                        std::string(text::log_desktop_changed)};
            // One that never got going (no server, refused, an FFmpeg that cannot) ends as it is.
            if (!state.reached)
                return {Action::end,
                        {},
                        0,
                        {},
                        std::string(text::log_stream_exited) + std::to_string(event.exit_code)};
            return restore(state,
                           std::string(text::log_cut_exited) + std::to_string(event.exit_code));
        case Kind::stalled:
            if (!current || !running || !state.reached) return {};
            return restore(state, std::string(text::log_cut_stalled));
        case Kind::flowing: {
            if (!current || !running) return {};
            std::string log;
            if (state.restore_try > 0)
                log = text::log_restored;
            else if (state.log == text::log_server_lost)
                log = text::log_started;
            return {Action::flows, {}, 0, {}, std::move(log)};
        }
        case Kind::desktop_changed:
            if (!running || !desktop_moved(state, event.stream, event.desktop)) return {};
            return {
                Action::restart, {}, state.restore_try, {}, std::string(text::log_desktop_changed)};
        case Kind::retry_due:
            if (!current || running) return {};
            return {Action::restart, {}, state.restore_try, {}, {}};
        case Kind::server_lost:
            if (state.restore_try > 0) return {};  // the line already says the picture is cut
            return {Action::none, {}, 0, {}, std::string(text::log_server_lost)};
        case Kind::server_back: {
            // The server answers again: a try waiting for its turn starts now, and one
            // that has been knocking in vain since before it came back starts afresh.
            if (!running) return {Action::restart, {}, state.restore_try, {}, {}};
            constexpr auto stuck = std::chrono::seconds(3);
            if (state.restore_try > 0 && !state.flowing && now - state.started_at >= stuck) {
                PushStep step = restore(state, state.cut_why);
                step.delay = {};
                return step;
            }
            if (state.log == text::log_server_lost)
                return {Action::none, {}, 0, {}, std::string(text::log_server_back)};
            return {};
        }
    }
    return {};
}

void handle_push_event(StreamState& state, const PushEvent& event, const Sender& tx) {
    PushStep step = push_step(state, event, std::chrono::steady_clock::now());
    switch (step.action) {
        case PushStep::Action::none:
            break;
        case PushStep::Action::flows:
            state.reached = true;
            state.flowing = true;
            state.restore_try = step.restore_try;
            break;
        case PushStep::Action::end:
            state.streaming = false;
            end_push(state);  // ended and reaped: only its watchers are left to end
            break;
        case PushStep::Action::restart:
            // Never two of ours at once: the old one is gone before the next starts.
            end_push(state);
            state.restore_try = step.restore_try;
            if (!step.why.empty()) state.cut_why = step.why;
            if (step.delay > std::chrono::milliseconds::zero()) {
                state.waiting = true;
                // A number of its own, so that no late report of the ended FFmpeg counts.
                std::uint64_t wait = ++state.stream_generation;
                std::thread([tx = tx.clone(), wait, delay = step.delay] {
                    std::this_thread::sleep_for(delay);
                    tx.send(Message{Message::RetryDue{wait}});
                }).detach();
            } else if (auto error = launch(state, state.pushed, tx)) {
                state.streaming = false;
                state.waiting = false;
                state.log = std::string(text::log_start_failed) + *error;
                return;
            }
            break;
    }
    if (!step.log.empty()) state.log = step.log;
}
