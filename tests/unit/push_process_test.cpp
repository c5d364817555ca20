// The push's FFmpeg and its watchers: what its progress report says, when it
// counts as flowing or stuck, and that its end is told after its first frames.
#include "core/push_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

TEST(PushProcess, ProgressLinesGiveTheFrameCount) {
    const struct {
        const char* line;
        std::optional<std::int64_t> frames;
    } cases[] = {
        {"frame=123", 123},          {"frame=0", 0},
        {"frame=   7", 7},           {"frame=", std::nullopt},
        {"frame=12x", std::nullopt}, {"frame=-1", std::nullopt},
        {"fps=30.00", std::nullopt}, {"progress=continue", std::nullopt},
        {" frame=1", std::nullopt},  {"frame=99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_frames(c.line), c.frames) << c.line;
}

}  // namespace
