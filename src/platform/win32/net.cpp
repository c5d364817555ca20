// The reachability probe's socket on Windows (Winsock 2).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/sockaddr_fill.h"

namespace platform {
namespace {

// Winsock is started once for the whole process and never cleaned up: monitor
// threads may still be probing when the window closes.
bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace

bool tcp_probe(const SocketAddress& address, std::chrono::milliseconds timeout) {
    if (!winsock_ready()) return false;
    sockaddr_storage storage{};
    auto length = static_cast<int>(fill_sockaddr(address, storage));

    // Not inheritable: an FFmpeg started meanwhile must not hold our socket open.
    SOCKET s = WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return false;
    u_long non_blocking = 1;
    bool connected = false;
    if (ioctlsocket(s, FIONBIO, &non_blocking) == 0) {
        if (connect(s, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
            connected = true;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            // A refusal shows in the exception set, a handshake in the write set.
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            auto ms = timeout.count();
            timeval wait{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
            if (select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable)) {
                int error = 0;
                int len = sizeof error;
                connected = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                       &len) == 0 &&
                            error == 0;
            }
        }
    }
    closesocket(s);
    return connected;
}

}  // namespace platform
