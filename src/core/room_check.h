// Who holds the room: each push announces a session name of its window and of
// its presenter's click, and the server's answer to DESCRIBE of the push's
// address tells whether anyone publishes there now and, where the server passes
// the publisher's session name on, whose push that is. So the latest click keeps
// the room, and a window can tell its own earlier connection, which a server
// holds a while after a silent loss, from another presenter's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config_file.h"
#include "core/push_event.h"

// What a push says of itself to the server.
struct PushClaim {
    std::string window;         // this window's own number, drawn at its start
    std::int64_t click_ms = 0;  // its presenter's click, in ms since 1970 (the system clock)
    friend bool operator==(const PushClaim&, const PushClaim&) = default;
};

// A fresh window number: 16 hexadecimal digits, by chance.
std::string new_window_id();

// The session name a push announces: "Tessaline <window> <click_ms>".
std::string session_name(const PushClaim& claim);
// The claim a session name states, if it is one of ours.
std::optional<PushClaim> claim_of_session(std::string_view name);

// The request that asks the server about the push's path, as request `cseq` of
// its connection, with an Authorization header's value where given; nothing for
// an address that is no single request line's.
std::optional<std::string> describe_request(const Config& config, int cseq = 1,
                                            std::string_view authorization = {});

// The request again with the push's own user name and password, answering the
// challenge of the server's 401 `reply` (`cnonce` a fresh random text); nothing
// where the push has no user name, `reply` is no 401 or asks what is not spoken.
std::optional<std::string> answer_to_challenge(const Config& config, std::string_view reply,
                                               std::string_view cnonce);

// Whether `reply` holds an RTSP reply whole: its headers and the body they announce.
bool reply_complete(std::string_view reply);

// Who holds the path, from the server's reply to DESCRIBE, for a push of `mine`:
// 404 free, 200 its publisher, by the session name in the description; anything
// else unknown.
RoomHolder holder_of_reply(std::string_view reply, const PushClaim& mine);

// Asks the server of `config` who publishes on its path, within `timeout`.
RoomHolder check_room(const Config& config, const PushClaim& mine,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
