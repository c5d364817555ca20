// FFmpeg's command line for a push: the picture's size for the desktop, the
// pass-through option, key frames by time, the rate ceiling.
#include "core/ffmpeg_arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct SizeCase {
    int width, height;
    std::optional<PictureSize> want;
};

TEST(PictureSize, LargeDesktopsFitIn1080pWithTheirShapeAndEvenSides) {
    const std::vector<SizeCase> cases = {
        {1024, 768, std::nullopt},
        {1025, 769, std::nullopt},  // odd: padded, not scaled
        {1920, 1080, std::nullopt},
        {1920, 1200, PictureSize{1728, 1080}},
        {1921, 1080, PictureSize{1920, 1080}},
        {2560, 1440, PictureSize{1920, 1080}},
        {3840, 2160, PictureSize{1920, 1080}},
        {3841, 2161, PictureSize{1920, 1080}},
        {3440, 1440, PictureSize{1920, 804}},
        {1080, 1920, PictureSize{608, 1080}},  // portrait
        {2647, 768, PictureSize{1920, 558}},   // two screens side by side
        {5120, 1440, PictureSize{1920, 540}},
        {7680, 1, PictureSize{1920, 2}},
        {0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(scaled_size(c.width, c.height), c.want);
    }
}

// The options a push gets: the filter for its desktop's size, key frames by time,
// and the pass-through option just before the output's.
TEST(FfmpegArguments, FilterFollowsTheDesktopAndTheFrameOptionItsFfmpeg) {
    Config config{"127.0.0.1", "/usr/bin/ffmpeg", "screen"};
    auto after = [](const Args& args, const std::string& name) {
        auto it = std::find(args.begin(), args.end(), name);
        return it == args.end() || it + 1 == args.end() ? std::string("(none)") : *(it + 1);
    };
    const std::string pad = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
    EXPECT_EQ(after(ffmpeg_arguments(config), "-vf"), pad);
    EXPECT_EQ(after(ffmpeg_arguments(config, platform::DesktopRect{0, 0, 1025, 769}), "-vf"), pad);
    EXPECT_EQ(after(ffmpeg_arguments(config, platform::DesktopRect{0, 0, 3840, 2160}), "-vf"),
              "scale=1920:1080:flags=bilinear");
    EXPECT_EQ(after(ffmpeg_arguments(config, platform::DesktopRect{-1080, 0, 2647, 768}), "-vf"),
              "scale=1920:558:flags=bilinear");

    for (auto [frames, name] :
         {std::pair{FrameOption::fps_mode, "-fps_mode"}, std::pair{FrameOption::vsync, "-vsync"}}) {
        Args args = ffmpeg_arguments(config, std::nullopt, frames);
        auto it = std::find(args.begin(), args.end(), name);
        ASSERT_NE(it, args.end());
        EXPECT_EQ(*(it + 1), "passthrough");
        EXPECT_EQ(*(it + 2), "-rtsp_transport");
        EXPECT_EQ(after(args, "-force_key_frames"), "expr:gte(t,n_forced*1)");
        EXPECT_EQ(args.back(), "rtsp://127.0.0.1:8554/screen");
    }
    Args none = ffmpeg_arguments(config);
    EXPECT_EQ(std::count(none.begin(), none.end(), "passthrough"), 0);
    EXPECT_EQ(std::count(none.begin(), none.end(), "-g"), 0) << "key frames are by time";
}

// The rate ceiling and its buffer (half of it) for the picture that goes out: the
// scaled or padded desktop, 2 bits per pixel a second; an unknown desktop counts
// as 1080p. Given right after the encoder's tuning.
TEST(FfmpegArguments, RateCeilingFollowsThePictureSize) {
    Config config{"127.0.0.1", "/usr/bin/ffmpeg", "screen"};
    struct RateCase {
        std::optional<platform::DesktopRect> desktop;
        std::string maxrate, bufsize;
    };
    const std::vector<RateCase> cases = {
        {std::nullopt, "4147k", "2073k"},
        {platform::DesktopRect{0, 0, 0, 0}, "4147k", "2073k"},  // unreadable as well
        {platform::DesktopRect{0, 0, 1920, 1080}, "4147k", "2073k"},
        {platform::DesktopRect{0, 0, 1919, 1079}, "4147k", "2073k"},  // padded to 1920x1080
        {platform::DesktopRect{0, 0, 3840, 2160}, "4147k", "2073k"},  // scaled to 1920x1080
        {platform::DesktopRect{0, 0, 1920, 1200}, "3732k", "1866k"},  // scaled to 1728x1080
        {platform::DesktopRect{0, 0, 1025, 769}, "1580k", "790k"},    // padded to 1026x770
        {platform::DesktopRect{0, 0, 1024, 768}, "1572k", "786k"},
        {platform::DesktopRect{-1080, 0, 2647, 768}, "2142k", "1071k"},  // scaled to 1920x558
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop ? std::to_string(c.desktop->width) + "x" +
                                     std::to_string(c.desktop->height)
                               : std::string("unknown desktop"));
        Args args = ffmpeg_arguments(config, c.desktop);
        auto tune = std::find(args.begin(), args.end(), "zerolatency");
        ASSERT_GT(std::distance(tune, args.end()), 4);
        EXPECT_EQ(Args(tune + 1, tune + 5), (Args{"-maxrate", c.maxrate, "-bufsize", c.bufsize}));
        EXPECT_EQ(std::count(args.begin(), args.end(), "-maxrate"), 1);
    }
}

// With the sound, FFmpeg reads raw PCM as the platform captures it from its
// standard input (never keys: -nostdin), the picture's input first and mapped
// first, and sends Opus at low delay; without it, none of that, and every other
// option as with it.
TEST(FfmpegArguments, SoundAddsItsInputMapAndEncoderAndNothingElse) {
    Config config{"127.0.0.1", "/usr/bin/ffmpeg", "screen"};
    config.push_sound = false;
    const Args picture = ffmpeg_arguments(config, platform::DesktopRect{0, 0, 1920, 1080});
    config.push_sound = true;
    const Args both = ffmpeg_arguments(config, platform::DesktopRect{0, 0, 1920, 1080});
    const Args sound_input = {
        "-f", "s16le", "-ar",   "48000", "-ac", "2", "-probesize", "32", "-analyzeduration",
        "0",  "-i",    "pipe:0"};
    const Args picture_queue = {"-thread_queue_size", "1"};
    const Args map = {"-map", "0:v", "-map", "1:a"};
    const Args encoder = {"-c:a",
                          "libopus",
                          "-b:a",
                          "128k",
                          "-application",
                          "lowdelay",
                          "-frame_duration",
                          "10",
                          "-max_interleave_delta",
                          "100000"};
    auto find = [](const Args& args, const Args& part) {
        return std::search(args.begin(), args.end(), part.begin(), part.end()) - args.begin();
    };
    auto picture_input = [&](const Args& args) {
        return find(args, {"-f", platform::screen_grab().format});
    };
    for (const Args* part : {&picture_queue, &sound_input, &map, &encoder}) {
        EXPECT_EQ(find(picture, *part), static_cast<long>(picture.size()));
        ASSERT_LT(find(both, *part), static_cast<long>(both.size())) << (*part)[0];
    }
    EXPECT_EQ(std::count(picture.begin(), picture.end(), "-nostdin"), 0);
    EXPECT_LT(find(both, {"-nostdin"}), find(both, picture_queue));
    EXPECT_EQ(find(both, picture_queue) + 2, picture_input(both));
    EXPECT_LT(picture_input(both), find(both, sound_input));
    EXPECT_LT(find(both, sound_input), find(both, map));
    EXPECT_LT(find(both, map), find(both, {"-c:v"}));
    EXPECT_LT(find(both, {"-c:v"}), find(both, encoder));
    // Taken out, the sound's options leave the picture's command line as it is.
    Args without = both;
    for (const Args* part : {&encoder, &map, &sound_input, &picture_queue}) {
        auto at = without.begin() + find(without, *part);
        without.erase(at, at + static_cast<long>(part->size()));
    }
    without.erase(std::find(without.begin(), without.end(), "-nostdin"));
    EXPECT_EQ(without, picture);
}

}  // namespace
