// What an FFmpeg is asked before a push, and what it gets from the answer: the
// pass-through option, the picture's size, key frames by time.
#include "core/ffmpeg_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "core/ffmpeg_arguments.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_all;
using test_support::wait_until;

namespace {

using Args = std::vector<std::string>;

// An FFmpeg's exit status for "-OPTION passthrough -version", by option; a missing
// entry is a run that could not start or did not end.
using Answers = std::map<std::string, std::optional<int>>;

struct AskCase {
    const char* name;
    Answers answers;
    FrameOption want;
    std::vector<std::string> asked;  // the options it was asked about, in order
};

TEST(FrameOption, EachFfmpegGetsTheOptionItKnows) {
    const std::vector<AskCase> cases = {
        {"4.x: only -vsync",
         {{"-fps_mode", 1}, {"-vsync", 0}},
         FrameOption::vsync,
         {"-fps_mode", "-vsync"}},
        {"5.1 and later: both",
         {{"-fps_mode", 0}, {"-vsync", 0}},
         FrameOption::fps_mode,
         {"-fps_mode"}},
        {"a later release without -vsync",
         {{"-fps_mode", 0}, {"-vsync", 1}},
         FrameOption::fps_mode,
         {"-fps_mode"}},
        {"knows neither",
         {{"-fps_mode", 1}, {"-vsync", 1}},
         FrameOption::none,
         {"-fps_mode", "-vsync"}},
        {"not started or hung", {{"-fps_mode", std::nullopt}}, FrameOption::none, {"-fps_mode"}},
        {"crashed", {{"-fps_mode", 139}}, FrameOption::none, {"-fps_mode"}},
        {"crashed at the second question",
         {{"-fps_mode", 1}, {"-vsync", 134}},
         FrameOption::none,
         {"-fps_mode", "-vsync"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        auto run = [&](const std::string& program, const Args& args) -> std::optional<int> {
            EXPECT_EQ(program, "C:\\ffmpeg\\bin\\ffmpeg.exe");
            EXPECT_EQ(args, (Args{args.at(0), "passthrough", "-version"}));
            asked.push_back(args.at(0));
            auto it = c.answers.find(args.at(0));
            return it == c.answers.end() ? std::nullopt : it->second;
        };
        EXPECT_EQ(ask_frame_option("C:\\ffmpeg\\bin\\ffmpeg.exe", run), c.want);
        EXPECT_EQ(asked, c.asked);
    }
    EXPECT_EQ(frame_option_arguments(FrameOption::fps_mode), (Args{"-fps_mode", "passthrough"}));
    EXPECT_EQ(frame_option_arguments(FrameOption::vsync), (Args{"-vsync", "passthrough"}));
    EXPECT_EQ(frame_option_arguments(FrameOption::none), Args{});
}

// A set of files the worker reads versions of, and an FFmpeg that answers as 5.1
// does, counting every run and where it ran.
class FrameOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto [sender, receiver] = open_channel();
        rx.emplace(std::move(receiver));
        FrameOptionHooks hooks;
        hooks.run = [this](const std::string& program, const Args& args) -> std::optional<int> {
            std::lock_guard lock(mutex);
            ++runs[program];
            if (std::this_thread::get_id() == gui_thread) ran_on_gui_thread = true;
            if (program == "/old/ffmpeg") return args.at(0) == "-vsync" ? 0 : 1;
            return 0;
        };
        hooks.version = [this](const std::string& path) -> std::optional<platform::FileVersion> {
            std::lock_guard lock(mutex);
            auto it = files.find(path);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
        options.start(sender, hooks);
    }

    // The intake until `path` has an answer, or a while has passed.
    std::optional<FrameOption> answer(const std::string& path) {
        wait_until([&] {
            while (auto message = rx->try_recv())
                options.take(std::get<Message::FrameOptionFound>(message->body));
            return options.known(path).has_value();
        });
        return options.known(path);
    }
    int runs_of(const std::string& path) {
        std::lock_guard lock(mutex);
        return runs[path];
    }
    void set_file(const std::string& path, std::uint64_t size) {
        std::lock_guard lock(mutex);
        files[path] = platform::FileVersion{1, 7, size, 100, 100};
    }

    std::mutex mutex;
    std::map<std::string, platform::FileVersion> files;
    std::map<std::string, int> runs;
    std::thread::id gui_thread = std::this_thread::get_id();
    bool ran_on_gui_thread = false;
    std::optional<Receiver> rx;
    FrameOptions options;
};

TEST_F(FrameOptionsTest, AskedOncePerVersionOfTheFileAndNeverOnTheAskingThread) {
    set_file("/usr/bin/ffmpeg", 1000);
    for (int i = 0; i < 5; ++i) options.ask("/usr/bin/ffmpeg");
    EXPECT_EQ(answer("/usr/bin/ffmpeg"), FrameOption::fps_mode);
    // Asked again and again, as every status report asks, the same file runs once.
    for (int i = 0; i < 5; ++i) {
        options.ask("/usr/bin/ffmpeg");
        std::this_thread::sleep_for(5ms);
    }
    set_file("/old/ffmpeg", 10);
    options.ask("/old/ffmpeg");
    EXPECT_EQ(answer("/old/ffmpeg"), FrameOption::vsync);
    EXPECT_EQ(runs_of("/usr/bin/ffmpeg"), 1);
    EXPECT_EQ(runs_of("/old/ffmpeg"), 2);
    EXPECT_EQ(options.known("/usr/bin/ffmpeg"), FrameOption::fps_mode);

    // A new version at the same path (an FFmpeg upgraded in place) is asked anew.
    {
        std::lock_guard lock(mutex);
        files["/old/ffmpeg"].modified = 200;
    }
    options.ask("/old/ffmpeg");
    EXPECT_TRUE(wait_until([&] { return runs_of("/old/ffmpeg") == 4; }));
    std::lock_guard lock(mutex);
    EXPECT_FALSE(ran_on_gui_thread);
}

TEST_F(FrameOptionsTest, NoFileIsNeverRunAndAFileThatAppearsLaterIs) {
    options.ask("/missing/ffmpeg");
    set_file("/other/ffmpeg", 1);
    options.ask("/other/ffmpeg");
    // Questions are answered in order: the missing one has been looked at by now.
    EXPECT_EQ(answer("/other/ffmpeg"), FrameOption::fps_mode);
    EXPECT_EQ(runs_of("/missing/ffmpeg"), 0);
    EXPECT_EQ(options.known("/missing/ffmpeg"), std::nullopt);
    EXPECT_EQ(options.known("/never/asked"), std::nullopt);

    set_file("/missing/ffmpeg", 5);
    options.ask("/missing/ffmpeg");
    EXPECT_EQ(answer("/missing/ffmpeg"), FrameOption::fps_mode);
    EXPECT_EQ(runs_of("/missing/ffmpeg"), 1);
}

TEST(FrameOptions, NotStartedAsksNothing) {
    FrameOptions options;
    options.ask("/usr/bin/ffmpeg");
    EXPECT_EQ(options.known("/usr/bin/ffmpeg"), std::nullopt);
}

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

}  // namespace
