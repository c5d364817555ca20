// The room's values an installer is given for every user (SERVER, STREAM, SOUND),
// checked before anything is installed: a typo in a silent roll-out is refused,
// not spread to every presenter. The settings window checks nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Nothing when `server` is an address the probe and the push take as it stands:
// dotted IPv4 (four numbers 0-255) or IPv6 in brackets, with an optional numeric
// zone. Otherwise why not, in Chinese.
std::optional<std::string> server_preset_refusal(std::string_view server);

// Nothing when `stream` is a name the server takes as a URL path as it stands:
// parts of letters, digits, "-", "_", ".", "~", joined by single "/". Otherwise
// why not, in Chinese.
std::optional<std::string> stream_preset_refusal(std::string_view stream);

// Nothing when `sound` is "0" (no sound in the push) or "1" (the default: the
// sound goes with the picture). Otherwise why not, in Chinese.
std::optional<std::string> sound_preset_refusal(std::string_view sound);

// The first refusal of the values given; a value not given (nothing) is fine,
// an empty server, stream or sound given is not. The publishing user name and
// password (PUBLISH_USER, PUBLISH_PASSWORD) are refused as the settings window
// refuses them: a user name with ":" or a control character, a pair longer than
// FFmpeg keeps once encoded. SOUND last.
std::optional<std::string> preset_refusal(std::optional<std::string_view> server,
                                          std::optional<std::string_view> stream,
                                          std::optional<std::string_view> user = {},
                                          std::optional<std::string_view> password = {},
                                          std::optional<std::string_view> sound = {});
