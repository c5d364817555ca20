#include "core/channel.h"

#include <atomic>
#include <boost/lockfree/queue.hpp>
#include <memory>

namespace channel_detail {

struct Shared {
    // Linearizable, so the order of sends across senders is kept; grows as needed.
    // It holds only trivially copyable values: each message lives on the heap,
    // owned by the queue until it is taken.
    boost::lockfree::queue<Message*> queue{64};
    std::atomic<bool> receiver_alive{true};
    std::function<void()> wake;

    ~Shared() {
        Message* left = nullptr;
        while (queue.pop(left)) delete left;
    }
};

}  // namespace channel_detail

std::pair<Sender, Receiver> open_channel(std::function<void()> wake) {
    auto shared = std::make_shared<channel_detail::Shared>();
    shared->wake = std::move(wake);
    return {Sender(shared), Receiver(shared)};
}

bool Sender::send(const Message& message) const {
    if (!shared_->receiver_alive.load()) return false;
    auto owned = std::make_unique<Message>(message);
    if (!shared_->queue.push(owned.get())) return false;
    owned.release();
    if (shared_->wake) shared_->wake();
    return true;
}

Receiver::~Receiver() {
    // A moved-from Receiver holds no block, so its destruction leaves the channel open.
    if (shared_) shared_->receiver_alive.store(false);
}

std::optional<Message> Receiver::try_recv() {
    Message* taken = nullptr;
    if (!shared_->queue.pop(taken)) return std::nullopt;
    std::unique_ptr<Message> owned(taken);
    return std::move(*owned);
}
