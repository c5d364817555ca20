// What an FFmpeg is asked before a push: the pass-through option it knows, asked
// once per version of its file, off the asking thread.
#include "core/ffmpeg_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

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

}  // namespace
