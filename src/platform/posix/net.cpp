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

// A non-blocking socket connected to `address` before `deadline`, or -1; `silent`
// tells a connection nothing answered in time from one refused.
int connect_before(const SocketAddress& address, Clock::time_point deadline, bool* silent) {
    sockaddr_storage storage{};
    auto length = static_cast<socklen_t>(fill_sockaddr(address, storage));
    *silent = false;
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) return fd;
    if (errno == EINPROGRESS) {
        if (wait_for(fd, POLLOUT, deadline)) {
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) return fd;
        } else {
            *silent = true;
        }
    }
    ::close(fd);
    return -1;
}

}  // namespace

bool tcp_probe(const SocketAddress& address, std::chrono::milliseconds timeout) {
    bool silent = false;
    int fd = connect_before(address, Clock::now() + timeout, &silent);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

Exchange tcp_exchange(const SocketAddress& address, std::string_view request,
                      std::chrono::milliseconds timeout, std::size_t limit,
                      bool (*whole)(std::string_view), const FollowUp& next) {
    auto deadline = Clock::now() + timeout;
    bool silent = false;
    int fd = connect_before(address, deadline, &silent);
    if (fd < 0) return {silent ? Exchange::Failure::silent : Exchange::Failure::refused, {}};
    Exchange result{Exchange::Failure::refused, {}};
    std::optional<std::string> follow_up;
    for (std::string_view sending = request;;) {
        std::size_t sent = 0;
        while (sent < sending.size() && wait_for(fd, POLLOUT, deadline)) {
            ssize_t n = ::send(fd, sending.data() + sent, sending.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // A follow-up the peer took no more leaves the reply it answers.
        if (sent < sending.size()) break;
        result.failure = Exchange::Failure::none;
        std::string& reply = result.reply;
        reply.clear();
        char buffer[4096];
        while (reply.size() < limit && !whole(reply) && wait_for(fd, POLLIN, deadline)) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        if (!next || !whole(reply) || !(follow_up = next(reply))) break;
        sending = *follow_up;
    }
    ::close(fd);
    return result;
}

}  // namespace platform
