// Why a push failed, in the presenter's words: what FFmpeg wrote on its standard
// error, read line by line, mapped to a cause, and the cause to the text of the
// log line with what to check.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/push_event.h"

struct PushFailure {
    enum class Cause {
        unknown,          // nothing to go by
        refused,          // nothing answers on the server's port
        unreachable,      // no way to the server's address
        timed_out,        // the server's address does not answer
        no_such_host,     // the server's name is not known
        rtsp_status,      // the server answered the push with an RTSP error status
        connection_lost,  // the server went away while the push ran
        no_grabber,       // this FFmpeg has no screen grabber of that name
        no_encoder,       // nor the encoder
        no_desktop,       // the desktop cannot be grabbed
        not_ffmpeg,       // the program said nothing and sent nothing: not FFmpeg
        other,            // FFmpeg's own words, for anything else
        room_busy,        // refused while another presenter publishes on the path
        room_held,        // refused while the server still holds this PC's own push
    };
    PushFailure(Cause what = Cause::unknown, int code = 0, std::string words = {})
        : cause(what), status(code), detail(std::move(words)) {}
    Cause cause = Cause::unknown;
    int status = 0;      // rtsp_status, room_busy, room_held: the server's status code
    std::string detail;  // rtsp_status: its reason phrase; no_grabber, no_encoder: the
                         // name FFmpeg did not know; other: FFmpeg's line, trimmed
    friend bool operator==(const PushFailure&, const PushFailure&) = default;
};

// The cause one line of FFmpeg's error output names, if it names one.
std::optional<PushFailure> failure_of_line(std::string_view line);

// The cause of a push's end from what its FFmpeg wrote: the last line that names
// one, as the lines before it are often the same cause said earlier (the 453
// line comes before FFmpeg's vaguer "4XX" summary of it); otherwise its last
// line with more than FFmpeg's closing words in it, one of a part of FFmpeg's
// ("[tcp @ 0x...] ...") first. A program that wrote nothing,
// sent no frame and exited by itself is no FFmpeg; one ended by a signal, unknown.
PushFailure failure_of(const std::vector<std::string>& lines, bool sent_frames, int exit_code);

// The cause as it stands with `room` holding the push's path: a server's refusal
// while someone publishes there is a busy room, not a bad stream name.
PushFailure failure_in_room(const PushFailure& failure, RoomHolder room);

// The cause with what to check, for the log line; empty for an unknown one. A
// 401 says to enter a user name and password, or, where the push gave them
// (`with_credentials`), that they are wrong.
std::string failure_text(const PushFailure& failure, bool with_credentials = false);

// The end of a child's error output, collected by its reader thread for whoever
// reports its end: the last lines only, each cut to a length, so a chatty child
// costs little.
class ErrorTail {
  public:
    static constexpr std::size_t max_lines = 16;
    static constexpr std::size_t max_line = 512;

    void take(std::string_view bytes);
    // The lines so far, the one still unterminated last.
    std::vector<std::string> lines() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string pending_;
};
