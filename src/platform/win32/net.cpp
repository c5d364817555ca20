// The network sockets on Windows (Winsock 2): the reachability probe and one
// short request and reply.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/sockaddr_fill.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock is started once for the whole process and never cleaned up: monitor
// threads may still be probing when the window closes.
bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

timeval left_of(Clock::time_point deadline) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (ms < 0) ms = 0;
    return timeval{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
}

// Waits until `s` can be read (or written) before `deadline`; a refusal or an
// error shows in the exception set, and counts as no. `silent`, where given: set
// when the time ran out.
bool wait_for(SOCKET s, bool write, Clock::time_point deadline, bool* silent = nullptr) {
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval wait = left_of(deadline);
    int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait);
    if (silent) *silent = n == 0;
    if (n <= 0) return false;
    return FD_ISSET(s, &ready) && !FD_ISSET(s, &failed);
}

// A non-blocking socket connected to `address` before `deadline`, or none;
// `silent` tells a connection nothing answered in time from one refused.
SOCKET connect_before(const SocketAddress& address, Clock::time_point deadline, bool* silent) {
    *silent = false;
    if (!winsock_ready()) return INVALID_SOCKET;
    sockaddr_storage storage{};
    auto length = static_cast<int>(fill_sockaddr(address, storage));
    // Not inheritable: an FFmpeg started meanwhile must not hold our socket open.
    SOCKET s = WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return s;
    u_long non_blocking = 1;
    if (ioctlsocket(s, FIONBIO, &non_blocking) == 0) {
        if (connect(s, reinterpret_cast<sockaddr*>(&storage), length) == 0) return s;
        if (WSAGetLastError() == WSAEWOULDBLOCK && wait_for(s, true, deadline, silent)) {
            int error = 0;
            int len = sizeof error;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) == 0 &&
                error == 0)
                return s;
        }
    }
    closesocket(s);
    return INVALID_SOCKET;
}

}  // namespace

bool tcp_probe(const SocketAddress& address, std::chrono::milliseconds timeout) {
    bool silent = false;
    SOCKET s = connect_before(address, Clock::now() + timeout, &silent);
    if (s == INVALID_SOCKET) return false;
    closesocket(s);
    return true;
}

Exchange tcp_exchange(const SocketAddress& address, std::string_view request,
                      std::chrono::milliseconds timeout, std::size_t limit,
                      bool (*whole)(std::string_view), const FollowUp& next) {
    auto deadline = Clock::now() + timeout;
    bool silent = false;
    SOCKET s = connect_before(address, deadline, &silent);
    if (s == INVALID_SOCKET)
        return {silent ? Exchange::Failure::silent : Exchange::Failure::refused, {}};
    Exchange result{Exchange::Failure::refused, {}};
    std::optional<std::string> follow_up;
    for (std::string_view sending = request;;) {
        std::size_t sent = 0;
        while (sent < sending.size() && wait_for(s, true, deadline)) {
            int n = send(s, sending.data() + sent, static_cast<int>(sending.size() - sent), 0);
            if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // A follow-up the peer took no more leaves the reply it answers.
        if (sent < sending.size()) break;
        result.failure = Exchange::Failure::none;
        std::string& reply = result.reply;
        reply.clear();
        char buffer[4096];
        while (reply.size() < limit && !whole(reply) && wait_for(s, false, deadline)) {
            int n = recv(s, buffer, sizeof buffer, 0);
            if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        if (!next || !whole(reply) || !(follow_up = next(reply))) break;
        sending = *follow_up;
    }
    closesocket(s);
    return result;
}

}  // namespace platform
