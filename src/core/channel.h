// The channel that carries the monitor's and the stream watchers' reports to
// the window: many senders, one receiver, order kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "platform/platform.h"

// An FFmpeg's name for pass-through frames: "-fps_mode" from 5.1 on, "-vsync"
// before it (deprecated from 5.1 on, and may be gone later); none if it knows neither.
enum class FrameOption : std::uint8_t { none, fps_mode, vsync };

struct Message {
    // One pass of monitor `monitor`, in the order FFmpeg, server, port.
    struct Status {
        bool ffmpeg_found;
        bool server_reachable;
        bool port_open;
        std::uint64_t monitor;
    };
    // The FFmpeg child of stream `stream` ended by itself or was killed; the
    // desktop as it was then, where the push's own was known.
    struct StreamEnded {
        std::uint64_t stream;
        int exit_code;
        std::optional<platform::DesktopRect> desktop;
    };
    // The desktop is no longer the one stream `stream` grabs.
    struct DesktopChanged {
        std::uint64_t stream;
        platform::DesktopRect desktop;
    };
    // The FFmpeg of stream `stream` reports its first frames sent: the server took the push.
    struct StreamFlowing {
        std::uint64_t stream;
    };
    // The FFmpeg of stream `stream` still runs but has reported no new frame for a while.
    struct StreamStalled {
        std::uint64_t stream;
    };
    // The wait before the next try of a cut push, numbered `stream`, is over.
    struct RetryDue {
        std::uint64_t stream;
    };

    // What the FFmpeg at path number `path` (FrameOptions' numbering) answered.
    struct FrameOptionFound {
        std::uint32_t path;
        FrameOption option;
    };

    std::variant<Status, StreamEnded, DesktopChanged, StreamFlowing, StreamStalled, RetryDue,
                 FrameOptionFound>
        body;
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

  private:
    friend std::pair<Sender, Receiver> open_channel(std::function<void()>);
    explicit Receiver(std::shared_ptr<channel_detail::Shared> shared)
        : shared_(std::move(shared)) {}
    std::shared_ptr<channel_detail::Shared> shared_;
};

// An unbounded many-sender, one-receiver FIFO. `wake` runs after every send.
std::pair<Sender, Receiver> open_channel(std::function<void()> wake = {});
