#include "core/stream_control.h"

#include <chrono>
#include <string>
#include <thread>

#include "core/push_step.h"
#include "core/ui_text.h"

void handle_stream_click(StreamState& state, const Config& config, bool ffmpeg_found,
                         const Sender& tx) {
    if (state.streaming()) {
        stop_stream(state);
    } else if (ffmpeg_found) {
        start_stream(state, config, tx);
    } else {
        state.log = text::log_not_installed;
    }
}

void start_stream(StreamState& state, const Config& config, const Sender& tx) {
    state.cut = {};
    // The presenter's click: the room is theirs from now, over every earlier one.
    state.claim.click_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    if (auto error = launch_push(state, config, tx)) {
        state.log = std::string(text::log_start_failed) + *error;
        return;
    }
    state.enter(PushPhase::starting);
    state.log = text::log_started;
}

void stop_stream(StreamState& state) {
    platform::Command kill = platform::kill_command();
    platform::run_to_completion(kill.program, kill.args);
    // By name first: that also ends a push an earlier window left running, as
    // closing the window does not stop it. Then our own FFmpeg, which the name
    // misses when its file is called otherwise.
    end_push(state);
    state.enter(PushPhase::idle);
    state.log = text::log_stopped;
}

namespace {

// The push's FFmpeg started again with what it was started with; false, and the
// push over, where it could not be.
bool relaunch(StreamState& state, const Sender& tx) {
    std::optional<std::string> error = launch_push(state, state.pushed, tx);
    if (!error) return true;
    state.enter(PushPhase::idle);
    state.log = std::string(text::log_start_failed) + *error;
    return false;
}

}  // namespace

namespace {

// The line with or without the sound's note at its end. Only while the picture
// goes out or is about to: never on a cut's line, nor on the line that the
// server is gone (the room gets nothing then, and push_step reads that line).
void show_sound_note(StreamState& state, std::string note) {
    std::string line = state.log.str();
    if (!state.sound_note.empty() && line.ends_with(state.sound_note))
        line.erase(line.size() - state.sound_note.size());
    state.sound_note = std::move(note);
    bool picture = state.phase == PushPhase::starting || state.phase == PushPhase::pushing;
    if (picture && line != text::log_server_lost) line += state.sound_note;
    if (line != state.log.str()) state.log = std::move(line);
}

}  // namespace

void handle_push_event(StreamState& state, const PushEvent& event, const Sender& tx) {
    using Kind = PushEvent::Kind;
    if (event.kind == Kind::sound_lost || event.kind == Kind::sound_back) {
        if (!state.streaming() || event.stream != state.stream_generation) return;
        std::string note;
        if (event.kind == Kind::sound_lost)
            note = std::string(text::log_sound_missing) +
                   (event.reason.empty() ? std::string(text::sound_no_reason) : event.reason) +
                   std::string(text::log_sound_missing_end);
        show_sound_note(state, std::move(note));
        return;
    }
    auto now = std::chrono::steady_clock::now();
    PushStep step = push_step(state, event, now);
    switch (step.action) {
        case PushStep::Action::none:
            break;
        case PushStep::Action::flows:
            state.enter(PushPhase::pushing);
            break;
        case PushStep::Action::lost:
            state.server_gone = true;
            state.cut_since = now;
            break;
        case PushStep::Action::end:
            state.enter(PushPhase::idle);
            end_push(state);  // ended and reaped: only its watchers are left to end
            break;
        case PushStep::Action::restart:
            // Never two of ours at once: the old one is gone before the next starts.
            end_push(state);
            if (step.cut.restore_try > 0) {
                if (!state.cut_phase() && !state.server_gone) state.cut_since = now;
                state.enter(PushPhase::cut_waiting, step.cut);
                // A number of its own, so that no late report of the ended FFmpeg counts.
                std::uint64_t wait = ++state.stream_generation;
                // Then who holds the room, so the try takes it from no later click.
                std::thread([tx = tx.clone(), wait, delay = step.delay, config = state.pushed,
                             claim = state.claim, ask_room = state.ask_room] {
                    std::this_thread::sleep_for(delay);
                    RoomHolder room = ask_room(config, claim);
                    tx.send(Message{PushEvent{PushEvent::Kind::retry_due, wait, 0, {}, {}, room}});
                }).detach();
                break;
            }
            // A new desktop's push stands where it stood.
            if (!relaunch(state, tx)) return;
            break;
        case PushStep::Action::retry:
            state.enter(PushPhase::restarting, step.cut);
            if (!relaunch(state, tx)) return;
            break;
    }
    if (step.log.empty()) return;
    // The current FFmpeg's sound still missing: its note stays on the new line.
    std::string note = state.streaming() ? state.sound_note : std::string();
    state.log = step.log;
    state.sound_note.clear();
    if (!note.empty()) show_sound_note(state, std::move(note));
}
