// The channel between the worker threads and the window: order, loss, wakes.
#include "core/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "monitor_fixtures.h"

using namespace std::chrono_literals;
using namespace test_support;

namespace {

// Each sender waits for the previous one's send before its own, so a channel that
// keeps order only per sender would mix them up.
TEST(Channel, KeepsTheOrderOfSendsAcrossSenders) {
    Channel ch;
    constexpr int senders = 4, total = 2000;
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i)
        threads.emplace_back([&, i, tx = ch.tx.clone()] {
            for (;;) {
                int n = next.load();
                if (n >= total) return;
                if (n % senders != i) {
                    std::this_thread::yield();
                    continue;
                }
                EXPECT_TRUE(tx.send(numbered(static_cast<std::uint64_t>(n))));
                // The turn is passed on only after the send has returned, so number n + 1 cannot
                // enter the channel before n. Only the thread whose turn it is writes here, so a
                // plain load and store are enough.
                next.store(n + 1);
            }
        });
    std::uint64_t expected = 0;
    while (expected < total) {
        if (auto m = ch.rx->try_recv()) {
            ASSERT_EQ(number_of(*m), expected);
            ++expected;
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(ch.rx->try_recv());
}

TEST(Channel, ManySendersLoseNothingAndNeverBlock) {
    Channel ch;
    constexpr std::uint64_t senders = 4, each = 50000;
    std::vector<std::thread> threads;
    for (std::uint64_t i = 0; i < senders; ++i)
        threads.emplace_back([i, tx = ch.tx.clone()] {
            // The sender goes in the upper 32 bits and its own count in the lower ones: sender 2's
            // message 5 is 0x200000005.
            for (std::uint64_t n = 0; n < each; ++n) tx.send(numbered(i << 32 | n));
        });
    // Nothing is taken out until every send has returned: sends do not wait for room.
    for (auto& t : threads) t.join();
    std::vector<std::uint64_t> last(senders, 0);
    std::uint64_t received = 0;
    while (auto m = ch.rx->try_recv()) {
        std::uint64_t sender = number_of(*m) >> 32, n = number_of(*m) & 0xFFFFFFFFu;
        // Comparing with the next count due from that sender catches a loss, a repeat and a swap
        // within one sender. The order between senders is left open here.
        ASSERT_EQ(n, last[sender]) << "sender " << sender;
        ++last[sender];
        ++received;
    }
    EXPECT_EQ(received, senders * each);
    // Wakes are not merged: 4 senders of 50000 messages make 200000 of them.
    EXPECT_EQ(ch.wakes->load(), static_cast<int>(senders * each));
}

TEST(Channel, WakesOnlyOnceTheMessageCanBeTaken) {
    Channel ch;
    constexpr int count = 200;
    std::thread sender([tx = ch.tx.clone()] {
        for (int n = 0; n < count; ++n) {
            tx.send(numbered(static_cast<std::uint64_t>(n)));
            std::this_thread::sleep_for(200us);
        }
    });
    int received = 0;
    while (received < count) {
        // More wakes than messages taken means one announced message is still waiting. With 3
        // taken, the fourth wake must be seen before the next try_recv, which then has to succeed
        // at its first attempt.
        if (ch.wakes->load() <= received) {
            std::this_thread::yield();
            continue;
        }
        auto m = ch.rx->try_recv();
        ASSERT_TRUE(m) << "woken for a message that was not there yet";
        EXPECT_EQ(number_of(*m), static_cast<std::uint64_t>(received));
        ++received;
    }
    sender.join();
}

TEST(Channel, SendFailsOnlyOnceTheReceiverIsGone) {
    Channel ch;
    EXPECT_TRUE(ch.tx.send(numbered(1)));
    // Message 1 is still untaken when the receiver goes. Its send already counted as a success.
    ch.rx.reset();
    EXPECT_FALSE(ch.tx.send(numbered(2)));
    EXPECT_FALSE(ch.tx.clone().send(numbered(3)));
}

}  // namespace
