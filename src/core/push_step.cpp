#include "core/push_step.h"

#include <iterator>
#include <utility>

#include "core/ui_text.h"

namespace {

// The step that restores a cut push: the next try, after its wait. `linger`: the
// cut may leave our connection held on the server.
PushStep restore(const PushStatus& status, std::string why, bool linger = false) {
    int next = status.cut.restore_try + 1;
    std::string log = why + std::string(text::log_restoring_try) + std::to_string(next) +
                      std::string(text::log_try_suffix);
    return {PushStep::Action::restart,
            retry_delay(next),
            {next, std::move(why), linger || status.cut.linger},
            std::move(log)};
}

PushStep handed_over() {
    return {PushStep::Action::end, {}, {}, std::string(text::log_handed_over)};
}

// The line of a push that never got going: the cause FFmpeg gave, where it
// gave one, and its exit code.
std::string exit_line(const PushEvent& event) {
    std::string code = std::to_string(event.exit_code);
    if (event.reason.empty()) return std::string(text::log_stream_exited) + code;
    return std::string(text::log_failed) + event.reason + std::string(text::log_exit_code) + code +
           std::string(text::log_exit_code_end);
}

// Why the picture was cut when FFmpeg ended, or the last try failed.
std::string cut_line(const PushEvent& event) {
    if (event.reason.empty())
        return std::string(text::log_cut_exited) + std::to_string(event.exit_code);
    return std::string(text::log_cut) + event.reason;
}

}  // namespace

std::chrono::milliseconds retry_delay(int restore_try) {
    using std::chrono::milliseconds;
    constexpr milliseconds delays[] = {milliseconds(250), milliseconds(1000), milliseconds(2000)};
    if (restore_try >= 1 && restore_try <= static_cast<int>(std::size(delays)))
        return delays[restore_try - 1];
    return milliseconds(3000);
}

bool desktop_moved(const PushStatus& status, std::uint64_t stream,
                   const std::optional<platform::DesktopRect>& now) {
    return status.streaming() && stream == status.stream_generation && status.desktop && now &&
           *now != *status.desktop;
}

bool room_taken(const PushStatus& status, RoomHolder room,
                std::chrono::steady_clock::time_point now) {
    if (room == RoomHolder::later) return true;
    if (room != RoomHolder::someone) return false;
    // A publisher the server does not name may be our own connection from before a
    // silent cut, which servers hold until their read time-out (10 s is usual) or
    // their session's (GStreamer's: 60 s and 5 more); past that it is someone else's.
    constexpr auto linger_limit = std::chrono::seconds(65);
    return !(status.cut.linger && now - status.cut_since < linger_limit);
}

PushStep push_step(const PushStatus& status, const PushEvent& event,
                   std::chrono::steady_clock::time_point now) {
    using Action = PushStep::Action;
    using Kind = PushEvent::Kind;
    using enum PushPhase;
    const PushPhase phase = status.phase;
    // Stopped, or never started: nothing starts again.
    if (phase == idle) return {};
    bool current = event.stream == status.stream_generation;
    const std::string desktop_line(text::log_desktop_changed);
    switch (event.kind) {
        case Kind::ended:
            if (!current || phase == cut_waiting) return {};
            if (desktop_moved(status, event.stream, event.desktop))
                return {Action::restart, {}, status.cut, desktop_line};
            // One that never got going (no server, refused, an FFmpeg that cannot) ends as it is.
            if (phase == starting) return {Action::end, {}, {}, exit_line(event)};
            // Cut while the server stays: another presenter's click took the room.
            if (room_taken(status, event.room, now)) return handed_over();
            return restore(status, cut_line(event));
        case Kind::stalled:
            if (!current || (phase != pushing && phase != restarting)) return {};
            return restore(status, std::string(text::log_cut_stalled), true);
        case Kind::flowing: {
            if (!current || phase == cut_waiting) return {};
            std::string log;
            if (phase == restarting)
                log = text::log_restored;
            else if (status.log == text::log_server_lost)
                log = text::log_started;
            return {Action::flows, {}, {}, std::move(log)};
        }
        case Kind::desktop_changed:
            if (phase == cut_waiting || !desktop_moved(status, event.stream, event.desktop))
                return {};
            return {Action::restart, {}, status.cut, desktop_line};
        case Kind::retry_due:
            if (!current || phase != cut_waiting) return {};
            // An automatic try never takes the room from a later click.
            if (room_taken(status, event.room, now)) return handed_over();
            // Nor from one it cannot ask about: an FFmpeg started into a silent
            // link would get through whenever the link is back, after any click
            // meanwhile. The try is over unanswered; the next one asks again, and
            // the monitor's word that the server is back brings it forward.
            if (event.room == RoomHolder::silent) return restore(status, status.cut.why);
            return {Action::retry, {}, status.cut, {}};
        case Kind::server_lost:
            // While cut, the line already says the picture is.
            if (phase == cut_waiting || phase == restarting) return {};
            return {phase == pushing ? Action::lost : Action::none,
                    {},
                    {},
                    std::string(text::log_server_lost)};
        case Kind::server_back: {
            // The server answers again: a try waiting for its turn starts now, and one
            // that has been knocking in vain since before it came back starts afresh.
            if (phase == cut_waiting) return {Action::restart, {}, status.cut, {}};
            // So does a push whose link went silent meanwhile: its FFmpeg still runs,
            // but TCP's backed-off retries may hold the picture up for as long again
            // as the loss, and then deliver the frames held up first. No frame count
            // tells, as frames go on filling the socket's buffers. A probe that
            // failed while all was well costs this one restart.
            if (phase == pushing && status.server_gone) {
                PushStep step = restore(status, std::string(text::log_cut_link), true);
                step.delay = {};
                return step;
            }
            constexpr auto stuck = std::chrono::seconds(3);
            if (phase == restarting && now - status.started_at >= stuck) {
                PushStep step = restore(status, status.cut.why);
                step.delay = {};
                return step;
            }
            if (status.log == text::log_server_lost)
                return {Action::none, {}, {}, std::string(text::log_server_back)};
            return {};
        }
        case Kind::sound_lost:
        case Kind::sound_back:
            return {};  // the picture goes on as it is; stream_control tells of the sound
    }
    return {};
}
