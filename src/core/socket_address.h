// IP socket addresses in the text forms the probe and the push take.
#pragma once

#include <optional>
#include <string_view>

#include "platform/platform.h"

// `text` read as an IP socket address: dotted IPv4 or bracketed IPv6 (with an
// optional numeric zone), then ":" and the port.
std::optional<platform::SocketAddress> parse_socket_address(std::string_view text);
