// The kill tool ends every ffmpeg it can see. A test that can run it goes on only
// as the first process of a PID namespace of its own (tests/in-netns.sh).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

inline ::testing::AssertionResult in_own_pid_namespace() {
    if (::getpid() == 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "refusing to run: pid " << ::getpid()
           << " is not the first of a PID namespace of its own, so the kill tool would end "
              "every ffmpeg on this machine; run it through tests/in-netns.sh";
}
