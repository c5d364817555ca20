#include "core/push_failure.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include "core/ui_text.h"

namespace {

using Cause = PushFailure::Cause;

PushFailure failure(Cause cause, int status = 0, std::string detail = {}) {
    return {cause, status, std::move(detail)};
}

bool contains(std::string_view line, std::string_view part) {
    return line.find(part) != std::string_view::npos;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// FFmpeg names the part that speaks first: "[tcp @ 0x55a0cb518f40] ...".
std::string_view without_context(std::string_view line) {
    line = trim(line);
    if (line.starts_with('[')) {
        std::size_t end = line.find("] ");
        if (end != std::string_view::npos && contains(line.substr(0, end), " @ "))
            line.remove_prefix(end + 2);
    }
    return trim(line);
}

// The name in "Unknown encoder 'libx264'" or "Unknown input format: 'gdigrab'".
std::string quoted(std::string_view line) {
    std::size_t open = line.find('\'');
    std::size_t close = open == std::string_view::npos ? open : line.find('\'', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(line.substr(open + 1, close - open - 1));
}

// "... 404 Not Found" after `key`: the status and its words.
std::optional<PushFailure> status_after(std::string_view line, std::string_view key) {
    std::size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    int status = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    if (error != std::errc() || end - rest.data() != 3 || status < 300 || status > 599)
        return std::nullopt;
    rest.remove_prefix(3);
    // FFmpeg's own gloss in brackets ("(authorization failed)") is not the server's.
    rest = rest.substr(0, rest.find(" ("));
    return failure(Cause::rtsp_status, status, std::string(trim(rest)));
}

// What FFmpeg writes on its way out, whatever the cause: never the cause itself.
bool closing_words(std::string_view line) {
    constexpr std::string_view closing[] = {
        "Error initializing output stream",
        "Could not write header for output file",
        "Conversion failed!",
        "Exiting normally",
        "Error writing trailer",
        "Error closing file",
        "Error closing progress log",  // ended by a signal: "Immediate exit requested"
    };
    return line.empty() || std::any_of(std::begin(closing), std::end(closing),
                                       [&](std::string_view c) { return line.starts_with(c); });
}

// At most `limit` bytes of UTF-8, never half a character.
std::string cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

}  // namespace

std::optional<PushFailure> failure_of_line(std::string_view whole) {
    std::string_view line = without_context(whole);
    // The server's RTSP answer: "method ANNOUNCE failed: 453 Not Enough Bandwidth",
    // or FFmpeg's summary of it, "Server returned 404 Not Found".
    if (auto status = status_after(line, "failed: ")) return status;
    if (auto status = status_after(line, "Server returned ")) return status;
    // Socket errors as the C library words them; FFmpeg for Windows has no words
    // for Winsock's and gives its number ("Error number -10061 occurred").
    constexpr struct {
        std::string_view number;
        Cause cause;
    } winsock[] = {
        {"-10061 ", Cause::refused},         {"-10060 ", Cause::timed_out},
        {"-10051 ", Cause::unreachable},     {"-10065 ", Cause::unreachable},
        {"-10054 ", Cause::connection_lost}, {"-10053 ", Cause::connection_lost},
    };
    for (const auto& [number, cause] : winsock)
        if (contains(line, "Error number " + std::string(number) + "occurred"))
            return failure(cause);
    if (contains(line, "Connection refused")) return failure(Cause::refused);
    if (contains(line, "timed out")) return failure(Cause::timed_out);
    if (contains(line, "No route to host") || contains(line, "Network is unreachable") ||
        contains(line, "Host is unreachable"))
        return failure(Cause::unreachable);
    if (line.starts_with("Failed to resolve hostname")) return failure(Cause::no_such_host);
    if (contains(line, "Broken pipe") || contains(line, "Connection reset by peer") ||
        contains(line, "Connection aborted"))
        return failure(Cause::connection_lost);
    if (line.starts_with("Unknown input format"))
        return failure(Cause::no_grabber, 0, quoted(line));
    if (line.starts_with("Unknown encoder")) return failure(Cause::no_encoder, 0, quoted(line));
    // The grabber cannot read the desktop: X's display gone, or Windows' desktop
    // out of reach (a lock screen, a UAC prompt).
    constexpr std::string_view grabber[] = {
        "Cannot open display",          "Failed to query xcb pointer",
        "Failed to get xcb geometry",   "Cannot get the image data",
        "Failed to capture image",      "Couldn't get window device context",
        "Screen DC CreateCompatibleDC", "Creating DIB Section",
    };
    for (std::string_view g : grabber)
        if (line.starts_with(g)) return failure(Cause::no_desktop);
    return std::nullopt;
}

PushFailure failure_of(const std::vector<std::string>& lines, bool sent_frames, int exit_code) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (auto failure = failure_of_line(*line)) return *failure;
    // The words of the part that failed ("[tcp @ 0x...] ..."), rather than FFmpeg's
    // summary after them ("desktop: I/O error"), where there are any.
    for (bool own_words : {true, false}) {
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            std::string_view words = without_context(*line);
            bool said_by_part = words.size() < trim(*line).size();
            if (!closing_words(words) && (said_by_part || !own_words))
                return failure(Cause::other, 0, cut(words, 160));
        }
    }
    bool silent = std::all_of(lines.begin(), lines.end(),
                              [](const std::string& line) { return trim(line).empty(); });
    if (silent && !sent_frames && exit_code >= 0 && exit_code < 128)
        return failure(Cause::not_ffmpeg);
    return {};
}

PushFailure failure_in_room(const PushFailure& failure, RoomHolder room) {
    // A password the server wants is no one's room.
    if (failure.cause != Cause::rtsp_status || failure.status == 401) return failure;
    switch (room) {
        case RoomHolder::ours:
            return {Cause::room_held, failure.status};
        case RoomHolder::earlier:
        case RoomHolder::later:
        case RoomHolder::someone:
            return {Cause::room_busy, failure.status};
        default:
            return failure;
    }
}

std::string failure_text(const PushFailure& failure, bool with_credentials) {
    switch (failure.cause) {
        case Cause::unknown:
            return {};
        case Cause::refused:
            return std::string(text::cause_refused);
        case Cause::unreachable:
            return std::string(text::cause_unreachable);
        case Cause::timed_out:
            return std::string(text::cause_timed_out);
        case Cause::no_such_host:
            return std::string(text::cause_no_such_host);
        case Cause::rtsp_status: {
            if (failure.status == 401 && with_credentials)
                return std::string(text::cause_status_401_wrong);
            for (const auto& [status, words] : text::cause_statuses)
                if (status == failure.status) return std::string(words);
            std::string said = std::to_string(failure.status);
            if (!failure.detail.empty()) said += " " + failure.detail;
            return std::string(text::cause_status_other) + said +
                   std::string(text::cause_status_other_check);
        }
        case Cause::connection_lost:
            return std::string(text::cause_connection_lost);
        case Cause::no_grabber:
            return std::string(text::cause_no_grabber) + failure.detail +
                   std::string(text::cause_missing_check);
        case Cause::no_encoder:
            return std::string(text::cause_no_encoder) + failure.detail +
                   std::string(text::cause_missing_check);
        case Cause::no_desktop:
            return std::string(text::cause_no_desktop);
        case Cause::not_ffmpeg:
            return std::string(text::cause_not_ffmpeg);
        case Cause::other:
            return std::string(text::cause_other) + failure.detail;
        case Cause::room_busy:
            return std::string(text::cause_room_busy) + std::to_string(failure.status) +
                   std::string(text::cause_room_busy_check);
        case Cause::room_held:
            return std::string(text::cause_room_held) + std::to_string(failure.status) +
                   std::string(text::cause_room_held_check);
    }
    return {};
}

void ErrorTail::take(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    for (char c : bytes) {
        if (c == '\n' || c == '\r') {
            // FFmpeg ends a status line with \r to overwrite it; both end a line here.
            if (!pending_.empty()) {
                if (lines_.size() == max_lines) lines_.erase(lines_.begin());
                lines_.push_back(std::move(pending_));
            }
            pending_.clear();
        } else if (pending_.size() < max_line) {
            pending_.push_back(c);
        }
    }
}

std::vector<std::string> ErrorTail::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> all = lines_;
    if (!pending_.empty()) all.push_back(pending_);
    return all;
}
