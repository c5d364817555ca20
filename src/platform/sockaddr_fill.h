// Fills a socket address from a SocketAddress. Included by each platform's
// network code after its own socket headers, which name the same structures.
#pragma once

#include <cstring>

#include "platform/platform.h"

namespace platform {

// The address's length in bytes.
inline int fill_sockaddr(const SocketAddress& address, sockaddr_storage& storage) {
    storage = {};
    if (address.v6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(address.port);
        sa->sin6_scope_id = address.scope_id;
        std::memcpy(&sa->sin6_addr, address.bytes.data(), 16);
        return static_cast<int>(sizeof *sa);
    }
    auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(address.port);
    std::memcpy(&sa->sin_addr, address.bytes.data(), 4);
    return static_cast<int>(sizeof *sa);
}

}  // namespace platform
