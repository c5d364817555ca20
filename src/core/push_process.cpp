#include "core/push_process.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/credentials.h"
#include "core/ffmpeg_arguments.h"
#include "core/push_failure.h"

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
            tx.send(Message{PushEvent{PushEvent::Kind::desktop_changed, stream, 0, *now}});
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
    // The end of what it wrote on its standard error, and whether all of it is in.
    ErrorTail errors;
    bool errors_read = false;
    // The push's password, taken out of FFmpeg's lines (they may print the
    // address) before any of them is read for the cause; and whether it gave
    // a user name or password at all.
    std::string password;
    bool credentials = false;

    void end() {
        std::lock_guard lock(mutex);
        over = true;
        changed.notify_all();
    }
    // The readers have taken in all the child wrote, so its first frames are told
    // before its end, and its last error line is in its cause; bounded, as the
    // pipes may be held open by another child.
    void wait_read(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [this] { return read_to_end && errors_read; });
    }
    bool sent_frames() {
        std::lock_guard lock(mutex);
        return frames > 0;
    }
    // Whether the window ended it (a stop, a restart) before it ended by itself.
    bool ended_by_us() {
        std::lock_guard lock(mutex);
        return over;
    }
    // What FFmpeg wrote, the password taken out: its lines may hold the address.
    std::vector<std::string> error_lines() {
        std::vector<std::string> lines = errors.lines();
        for (std::string& line : lines) line = redacted(line, password);
        return lines;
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
            if (!told) tx.send(Message{PushEvent{PushEvent::Kind::flowing, stream}});
            told = true;
        }
        if (pending.size() > sizeof buffer) pending.clear();  // no report line is that long
    }
    std::lock_guard lock(progress->mutex);
    progress->read_to_end = true;
    progress->changed.notify_all();
}

// Drains FFmpeg's standard error off the GUI thread, always, so it can never
// fill up and stall FFmpeg; its last lines are kept for the cause of its end.
void read_errors(std::shared_ptr<platform::Child> child, std::shared_ptr<PushProgress> progress) {
    char buffer[4096];
    while (std::size_t n = child->read_error(buffer, sizeof buffer))
        progress->errors.take(std::string_view(buffer, n));
    std::lock_guard lock(progress->mutex);
    progress->errors_read = true;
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
        tx.send(Message{PushEvent{PushEvent::Kind::stalled, stream}});
        deadline += after;
    }
}

}  // namespace

void end_push(StreamState& state) {
    if (state.sound) state.sound->stop();
    state.sound.reset();
    state.sound_note.clear();
    if (state.watch) state.watch->stop();
    state.watch.reset();
    if (state.progress) state.progress->end();
    state.progress.reset();
    if (state.child) state.child->terminate(std::chrono::seconds(5));
    state.child.reset();
}

std::optional<std::string> launch_push(StreamState& state, const Config& config, const Sender& tx) {
    // Read before FFmpeg starts: a change in between then shows as one.
    std::unique_ptr<platform::DesktopReader> reader = state.open_desktop();
    std::optional<platform::DesktopRect> desktop = reader ? reader->read() : std::nullopt;
    // An FFmpeg not yet asked gets no pass-through option: the push starts all the same.
    FrameOption frames = state.frame_options.known(config.ffmpeg_path).value_or(FrameOption::none);
    platform::SpawnResult result = state.spawn(
        config.ffmpeg_path, ffmpeg_arguments(config, desktop, frames, session_name(state.claim)),
        platform::ChildOutput::pipe, platform::ChildOutput::pipe,
        config.push_sound ? platform::ChildInput::pipe : platform::ChildInput::inherited);
    if (!result.child) return result.error;

    // The room has had frames from this push's program: whatever it says, it is FFmpeg.
    bool proven = state.phase == PushPhase::pushing || state.phase == PushPhase::restarting;
    std::uint64_t stream = ++state.stream_generation;
    state.child = std::move(result.child);
    state.pushed = config;
    state.desktop = desktop;
    state.started_at = std::chrono::steady_clock::now();
    state.progress = std::make_shared<PushProgress>();
    state.progress->password = config.publish_password;
    state.progress->credentials = !config.publish_user.empty() || !config.publish_password.empty();
    // A try soon after a silent cut: a publisher the server does not name may be
    // this window's own connection that it still holds, as the decision takes it.
    bool unnamed_ours =
        state.cut_phase() && !room_taken(state, RoomHolder::someone, state.started_at);
    // The end watcher reports (and reaps) the end, with the desktop as it then is,
    // the cause FFmpeg gave and, for a push that was cut or refused by its server,
    // who holds the room now.
    std::thread([child = state.child, progress = state.progress, tx = tx.clone(), stream, desktop,
                 open_desktop = state.open_desktop, proven, config, claim = state.claim,
                 ask_room = state.ask_room, unnamed_ours] {
        int code = child->wait();
        progress->wait_read(std::chrono::seconds(1));
        bool ours = progress->ended_by_us();
        progress->end();
        bool sent = proven || progress->sent_frames();
        PushFailure failure = failure_of(progress->error_lines(), sent, code);
        RoomHolder room = RoomHolder::not_asked;
        bool refused = failure.cause == PushFailure::Cause::rtsp_status;
        if (!ours && (sent || refused)) {
            room = ask_room(config, claim);
            bool held = room == RoomHolder::someone && unnamed_ours;
            failure = failure_in_room(failure, held ? RoomHolder::ours : room);
        }
        std::string reason = failure_text(failure, progress->credentials);
        std::optional<platform::DesktopRect> now;
        if (desktop) {
            if (auto after = open_desktop()) now = after->read();
        }
        tx.send(
            Message{PushEvent{PushEvent::Kind::ended, stream, code, now, std::move(reason), room}});
    }).detach();
    std::thread(read_progress, state.child, state.progress, tx.clone(), stream).detach();
    std::thread(read_errors, state.child, state.progress).detach();
    std::thread(watch_stall, state.progress, tx.clone(), stream, state.stall_after).detach();
    // Each FFmpeg of the push (a restore, a new desktop's) gets its own worker.
    if (config.push_sound) {
        platform::prepare_output_capture();
        state.sound = feed_sound(state.child, state.open_sound, tx, stream, state.sound_timing);
    }
    if (desktop) {
        state.watch = std::move(reader);
        std::thread(watch_desktop, state.watch, tx.clone(), stream, *desktop, state.desktop_settle)
            .detach();
    }
    return std::nullopt;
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
