#include "core/socket_address.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace {

// All of `s` as a decimal number no greater than `max`: digits only, no sign.
std::optional<std::uint32_t> parse_decimal(std::string_view s, std::uint32_t max) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || value > max) return std::nullopt;
    return value;
}

}  // namespace

std::optional<platform::SocketAddress> parse_socket_address(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_decimal(text.substr(colon + 1), 65535);
    if (!port) return std::nullopt;
    std::string_view host = text.substr(0, colon);

    platform::SocketAddress address;
    address.port = static_cast<std::uint16_t>(*port);
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return std::nullopt;
        host = host.substr(1, host.size() - 2);
        if (auto percent = host.find('%'); percent != std::string_view::npos) {
            auto zone = parse_decimal(host.substr(percent + 1), 0xFFFFFFFFu);
            if (!zone) return std::nullopt;
            address.scope_id = *zone;
            host = host.substr(0, percent);
        }
        auto bytes = platform::parse_ipv6(host);
        if (!bytes) return std::nullopt;
        address.v6 = true;
        address.bytes = *bytes;
        return address;
    }
    auto bytes = platform::parse_ipv4(host);
    if (!bytes) return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), address.bytes.begin());
    return address;
}
