// The server's addresses, all built from the configuration here.
#pragma once

#include <cstdint>
#include <string>

#include "core/config_file.h"

// Where FFmpeg pushes, and so the port the monitor probes.
inline constexpr std::uint16_t rtsp_port = 8554;
// The server's web player.
inline constexpr std::uint16_t viewer_port = 8889;

// "rtsp://" + server_ip + ":8554/" + stream_path, joined as they stand: what the
// window shows, never with the user name or password.
std::string push_address(const Config& config);

// The push address FFmpeg is given: with "user:password@" percent-encoded
// before the server where the configuration has them, otherwise push_address.
std::string push_target(const Config& config);

// "http://" + server_ip + ":8889/webrtc.html?src=" + stream_path, joined the same way.
std::string viewer_address(const Config& config);
