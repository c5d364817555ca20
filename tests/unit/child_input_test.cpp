// A child's standard input as a pipe of ours: what is written reaches it whole,
// a write never waits longer than its bound, and a child that ended makes the
// write fail, never the window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

platform::SpawnResult shell(const std::string& script,
                            platform::ChildInput input = platform::ChildInput::pipe) {
    return platform::spawn("/bin/sh", {"-c", script}, platform::ChildOutput::null_device,
                           platform::ChildOutput::null_device, input);
}

TEST(ChildInput, WhatIsWrittenReachesTheChildWhole) {
    test_support::TempDir dir;
    auto out = dir.path / "got";
    auto started = shell("cat > '" + out.string() + "'");
    ASSERT_TRUE(started.child) << started.error;
    std::string sent;
    for (int i = 0; i < 20'000; ++i) sent += static_cast<char>(i * 7);  // beyond the pipe's size
    std::size_t at = 0;
    auto until = std::chrono::steady_clock::now() + 5s;
    while (at < sent.size() && std::chrono::steady_clock::now() < until) {
        auto n = started.child->write_input(sent.data() + at, sent.size() - at, 100ms);
        ASSERT_TRUE(n);
        at += *n;
    }
    started.child->close_input();  // its end of file
    EXPECT_EQ(started.child->wait(), 0);
    EXPECT_EQ(test_support::read_all(out), sent);
}

// A child that does not read: the write takes what fits and returns within its
// bound, then nothing. One that ended, or has no pipe of ours: the write fails
// (no SIGPIPE: the window ignores it, as prepare_process makes it).
TEST(ChildInput, WriteIsBoundedAndFailsOnceTheChildEnded) {
    platform::prepare_process();
    const std::vector<char> big(1 << 20, 'x');
    auto sleeper = shell("exec sleep 30");
    ASSERT_TRUE(sleeper.child) << sleeper.error;
    for (int i = 0; i < 2; ++i) {
        auto before = std::chrono::steady_clock::now();
        auto n = sleeper.child->write_input(big.data(), big.size(), 50ms);
        auto took = std::chrono::steady_clock::now() - before;
        ASSERT_TRUE(n);
        EXPECT_LT(*n, big.size());
        if (i == 1) {
            EXPECT_EQ(*n, 0u) << "a full pipe took more";
        }
        EXPECT_LT(took, 500ms);
    }
    sleeper.child->terminate(0ms);  // reaped by the wait
    sleeper.child->wait();
    EXPECT_FALSE(sleeper.child->write_input(big.data(), 4, 50ms)) << "the child has ended";

    auto ended = shell("exit 3");
    ASSERT_TRUE(ended.child);
    EXPECT_EQ(ended.child->wait(), 3);
    EXPECT_FALSE(ended.child->write_input(big.data(), 4, 50ms));

    auto inherited = shell("exit 0", platform::ChildInput::inherited);
    ASSERT_TRUE(inherited.child);
    EXPECT_FALSE(inherited.child->write_input(big.data(), 4, 50ms)) << "no pipe of ours";
    inherited.child->wait();
}

}  // namespace
