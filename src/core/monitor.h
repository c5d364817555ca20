// Reachability probe, the status monitor and the channel that carries its
// reports (and the stream watcher's) to the window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/platform.h"

struct CorvaneApp;

struct Message {
    // One monitor pass, in the order FFmpeg, server, port.
    struct Status {
        bool ffmpeg_found;
        bool server_reachable;
        bool port_open;
    };
    // The FFmpeg child of stream `stream` ended by itself or was killed.
    struct StreamEnded {
        std::uint64_t stream;
        int exit_code;
    };

    std::variant<Status, StreamEnded> body;
    std::uint64_t monitor = 0;  // which monitor sent a Status
};

namespace channel_detail {
struct Shared;
}

// A sending end. Copies are independent senders on the same channel.
class Sender {
  public:
    // False only when the receiving end is gone; never blocks.
    bool send(const Message& message) const;
    Sender clone() const { return *this; }

    // The generation of the newest monitor started on this channel.
    std::uint64_t current_monitor() const;
    std::uint64_t begin_monitor() const;

  private:
    friend std::pair<Sender, class Receiver> open_channel(std::function<void()>);
    explicit Sender(std::shared_ptr<channel_detail::Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<channel_detail::Shared> shared_;
};

// The one receiving end.
class Receiver {
  public:
    Receiver(Receiver&&) = default;
    Receiver& operator=(Receiver&&) = default;
    ~Receiver();

    std::optional<Message> try_recv();
    std::uint64_t current_monitor() const;

  private:
    friend std::pair<Sender, Receiver> open_channel(std::function<void()>);
    explicit Receiver(std::shared_ptr<channel_detail::Shared> shared)
        : shared_(std::move(shared)) {}
    std::shared_ptr<channel_detail::Shared> shared_;
};

// An unbounded many-sender, one-receiver FIFO. `wake` runs after every send.
std::pair<Sender, Receiver> open_channel(std::function<void()> wake = {});

// Whether the server accepts a TCP connection on port 8554 within 2 seconds.
bool check_server(const std::string& server_ip);

// `text` read as an IP socket address: dotted IPv4 or bracketed IPv6 (with an
// optional numeric zone), then ":" and the port.
std::optional<platform::SocketAddress> parse_socket_address(std::string_view text);

// Starts a detached monitor thread for these values; monitors started earlier
// on the same channel stop reporting.
void start_monitor(Sender tx, std::string server_ip, std::string ffmpeg_path);

// Applies every queued message, in order, to the state. Start of every frame.
void apply_messages(CorvaneApp& app);
