/*
 * Both ends share one block: send pushes onto a lock-free queue and then runs wake on the sending
 * thread, while try_recv pops without waiting. Once the receiver is destroyed, send returns false.
 */
#include "core/channel.h"

#include <atomic>
#include <boost/lockfree/queue.hpp>

namespace channel_detail {

struct Shared {
    // Linearizable, so the order of sends across senders is kept; grows as needed.
    boost::lockfree::queue<Message> queue{64};
    std::atomic<bool> receiver_alive{true};
    std::function<void()> wake;
};

}  // namespace channel_detail

std::pair<Sender, Receiver> open_channel(std::function<void()> wake) {
    auto shared = std::make_shared<channel_detail::Shared>();
    shared->wake = std::move(wake);
    return {Sender(shared), Receiver(shared)};
}

bool Sender::send(const Message& message) const {
    if (!shared_->receiver_alive.load()) return false;
    if (!shared_->queue.push(message)) return false;
    if (shared_->wake) shared_->wake();
    return true;
}

Receiver::~Receiver() {
    // A moved-from Receiver holds no block, so its destruction leaves the channel open.
    if (shared_) shared_->receiver_alive.store(false);
}

std::optional<Message> Receiver::try_recv() {
    Message message;
    if (shared_->queue.pop(message)) return message;
    return std::nullopt;
}
