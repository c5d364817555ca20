// The channel that carries the monitor's and the stream watchers' reports to
// the window: many senders, one receiver, order kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/push_event.h"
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
    // What the FFmpeg at path number `path` (FrameOptions' numbering) answered.
    struct FrameOptionFound {
        std::uint32_t path;
        FrameOption option;
    };

    // A push's report (its FFmpeg's end, first frames or stall, the desktop watch's,
    // its wait's) is a PushEvent.
    std::variant<Status, PushEvent, FrameOptionFound> body;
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
