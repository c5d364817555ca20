// The network sockets on POSIX systems: the reachability probe and one short
// request and reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/sockaddr_fill.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

int left_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        int left = left_ms(deadline);
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        return ready == 1;
    }
}

// A non-blocking socket connected to `address` before `deadline`, or -1.
int connect_before(const SocketAddress& address, Clock::time_point deadline) {
    sockaddr_storage storage{};
    auto length = static_cast<socklen_t>(fill_sockaddr(address, storage));
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) return fd;
    if (errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

bool tcp_probe(const SocketAddress& address, std::chrono::milliseconds timeout) {
    int fd = connect_before(address, Clock::now() + timeout);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<std::string> tcp_exchange(const SocketAddress& address, std::string_view request,
                                        std::chrono::milliseconds timeout, std::size_t limit,
                                        bool (*whole)(std::string_view)) {
    auto deadline = Clock::now() + timeout;
    int fd = connect_before(address, deadline);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> reply;
    std::size_t sent = 0;
    while (sent < request.size() && wait_for(fd, POLLOUT, deadline)) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (sent == request.size()) {
        reply.emplace();
        char buffer[4096];
        while (reply->size() < limit && !whole(*reply) && wait_for(fd, POLLIN, deadline)) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            reply->append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

}  // namespace platform
