// Peers and channels for the tests of the monitor, the channel and the intake.
// Every test runs in a network namespace of its own, so port 8554 on loopback is
// always free for a Listener.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/channel.h"
#include "core/monitor.h"

namespace test_support {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A TCP listener on port 8554 of 127.0.0.1 or ::1. An accepting one keeps every
// connection open without writing and notes when it came.
class Listener {
  public:
    enum class Mode { accepting, queue_only };

    explicit Listener(bool v6 = false, Mode mode = Mode::accepting, int backlog = 64) : v6_(v6) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage address = loopback(v6);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, backlog) != 0)
            throw std::runtime_error(std::string("listener: ") + std::strerror(errno));
        if (mode == Mode::accepting) {
            if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
            thread_ = std::thread([this] { accept_loop(); });
        }
    }
    ~Listener() {
        if (thread_.joinable()) {
            char c = 0;
            (void)!::write(stop_[1], &c, 1);
            thread_.join();
            ::close(stop_[0]);
            ::close(stop_[1]);
        }
        for (int fd : held_) ::close(fd);
        ::close(fd_);
    }

    std::vector<Clock::time_point> accepted() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    std::size_t connections() const { return accepted().size(); }

    // Completes handshakes nobody accepts until the queue is full; from then on the
    // kernel drops every new SYN, which makes this a silent peer.
    void fill_queue() {
        for (int i = 0; i < 64; ++i) {
            int fd =
                ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_storage address = loopback(v6_);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd p{fd, POLLOUT, 0};
            int error = -1;
            socklen_t length = sizeof error;
            if (::poll(&p, 1, 300) == 1) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                ::close(fd);
                return;
            }
            held_.push_back(fd);
        }
        throw std::runtime_error("the accept queue never filled");
    }

  private:
    static sockaddr_storage loopback(bool v6) {
        sockaddr_storage storage{};
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(8554);
            a->sin6_addr = in6addr_loopback;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(8554);
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        return storage;
    }

    void accept_loop() {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            accepted_.push_back(Clock::now());
            held_.push_back(fd);
        }
    }

    bool v6_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> accepted_;
    std::vector<int> held_;
};

// A channel whose wake counts; the count outlives the test because monitors do.
struct Channel {
    std::shared_ptr<std::atomic<int>> wakes;
    Sender tx;
    std::optional<Receiver> rx;
    MonitorGenerations monitors;

    Channel() : Channel(std::make_shared<std::atomic<int>>(0)) {}
    // Monitors still running on this channel stop within a pass.
    ~Channel() { monitors.next(); }

    std::optional<Message> wait(std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        do {
            if (auto m = rx->try_recv()) return m;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

  private:
    explicit Channel(std::shared_ptr<std::atomic<int>> counter)
        : Channel(counter, open_channel([counter] { counter->fetch_add(1); })) {}
    Channel(std::shared_ptr<std::atomic<int>> counter, std::pair<Sender, Receiver> ends)
        : wakes(std::move(counter)), tx(std::move(ends.first)), rx(std::move(ends.second)) {}
};

using Flags = std::tuple<bool, bool, bool>;

inline Flags flags_of(const Message& m) {
    const auto& s = std::get<Message::Status>(m.body);
    return {s.ffmpeg_found, s.server_reachable, s.port_open};
}

inline std::uint64_t monitor_of(const Message& m) {
    return std::get<Message::Status>(m.body).monitor;
}

inline Message numbered(std::uint64_t n) {
    return Message{PushEvent{PushEvent::Kind::ended, n}};
}

inline std::uint64_t number_of(const Message& m) {
    return std::get<PushEvent>(m.body).stream;
}

inline int thread_count() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// ThreadSanitizer starts a helper thread along with the first thread.
inline int thread_count_before() {
    std::thread([] {}).join();
    return thread_count();
}

}  // namespace test_support
