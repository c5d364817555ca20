#include "config_file.h"

#include <gtest/gtest.h>
TEST(ConfigFile, Placeholder) {
    EXPECT_EQ(Config::defaults().stream_path, "screen");
}
