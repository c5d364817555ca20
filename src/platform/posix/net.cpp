// The reachability probe's socket on POSIX systems.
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

bool tcp_probe(const SocketAddress& address, std::chrono::milliseconds timeout) {
    sockaddr_storage storage{};
    auto length = static_cast<socklen_t>(fill_sockaddr(address, storage));

    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait is bounded by
    // the timeout below, not by the system's own.
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return false;
    bool connected = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        // A fixed end time: a poll interrupted by a signal resumes with what is left, not with the
        // full timeout again.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // A remainder under one millisecond rounds down to zero and counts as expired.
            if (left.count() <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 1) {
                int error = 0;
                socklen_t len = sizeof error;
                // The socket also becomes ready when the handshake fails, so readiness alone
                // proves nothing; SO_ERROR is 0 only if it succeeded.
                connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
            }
            break;
        }
    }
    ::close(fd);
    return connected;
}

}  // namespace platform
