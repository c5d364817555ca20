// Reachability probe and the status monitor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "platform/platform.h"

// Whether the server accepts a TCP connection on port 8554 within 2 seconds.
bool check_server(const std::string& server_ip);

// `text` read as an IP socket address: dotted IPv4 or bracketed IPv6 (with an
// optional numeric zone), then ":" and the port.
std::optional<platform::SocketAddress> parse_socket_address(std::string_view text);

// Starts a detached monitor thread for these values; monitors started earlier
// on the same channel stop reporting.
void start_monitor(Sender tx, std::string server_ip, std::string ffmpeg_path);
