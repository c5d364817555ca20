// The publishing user name and password a room's server may ask for: how they
// ride in the push's address, which pairs FFmpeg can take, and how the password
// is taken out of every text that is shown or logged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// FFmpeg keeps at most this many bytes of an address's "user:password" part
// (its buffer of 128 with the end); a longer one is cut, and pushes as another.
inline constexpr std::size_t max_userinfo_bytes = 127;

// What stands for the password wherever a text would show it.
inline constexpr std::string_view hidden_password = "***";

// `text` with every byte but the unreserved ones (letters, digits, "-._~") as
// "%XX": FFmpeg decodes the user and password part of the address, so any
// character gets through, "@ : / % # ?", spaces and Chinese ones included.
std::string percent_encode(std::string_view text);

// "user:password@" percent-encoded, as it goes between "rtsp://" and the host;
// "user@" without a password, empty when both are empty.
std::string userinfo(std::string_view user, std::string_view password);

// Nothing when FFmpeg can push with the pair as given. Otherwise why not, in
// Chinese: a user name with ":" (FFmpeg would split it there) or a control
// character, or an encoded pair longer than FFmpeg keeps. `user_name` and
// `password_name` name the two values in the message.
std::optional<std::string> credentials_refusal(std::string_view user, std::string_view password,
                                               std::string_view user_name = "推流用户名",
                                               std::string_view password_name = "推流密码");

// `text` without the password: every occurrence of it as typed and as encoded,
// and the password part of any address with one ("rtsp://user:...@"), become
// "***". A password already cut off at the end of the text (a line cut to a
// length) loses its start too.
std::string redacted(std::string_view text, std::string_view password);
