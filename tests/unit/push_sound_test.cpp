// The sound's path to FFmpeg: as many frames as the clock says, silence where
// the capture gives none, its clock's drift taken out a frame at a time, and a
// worker that never waits on FFmpeg or the capture longer than a step.
#include "core/push_sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ui_text.h"
#include "test_support.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ch = platform::sound_channels;

TEST(SoundClock, GivesExactlyTheFramesDueWhateverTheSteps) {
    auto start = Clock::now();
    SoundClock clock(start);
    std::int64_t total = 0;
    // Uneven steps, one backwards: the total is the time's, never more.
    for (auto at : {0us, 333us, 10'000us, 9'000us, 20'417us, 1'000'000us, 60'000'000us})
        total += clock.take_due(start + at);
    EXPECT_EQ(total, 60LL * platform::sound_rate);
    EXPECT_EQ(clock.take_due(start + 60'000'000us), 0);
}

// A tone, frame after frame, as a capture gives it.
std::vector<std::int16_t> tone(std::int64_t frames, std::int64_t& phase) {
    std::vector<std::int16_t> pcm;
    for (std::int64_t i = 0; i < frames; ++i, ++phase)
        pcm.insert(pcm.end(), ch, static_cast<std::int16_t>(1 + phase % 20'000));
    return pcm;
}

// A capture whose clock runs `ppm` off ours feeds the buffer for ten minutes in
// steps of 10 ms, each step's due taken: the output is always exactly what is
// due, the buffer's level (the sound's delay) stays bounded, and what comes out
// is the capture's sound, not silence, a frame dropped or repeated now and then.
TEST(SoundBuffer, KeepsTheSoundLockedToTheClockWhenTheCaptureDrifts) {
    const struct {
        double ppm;
        int every;  // steps between fragments, of as many 10 ms
        bool drops, repeats;
    } cases[] = {
        {0, 1, false, false},   {0, 2, false, false},    {+500, 2, true, false},
        {-500, 2, false, true}, {+1500, 1, true, false}, {-1500, 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ppm) + " ppm, fragments of " + std::to_string(c.every * 10) +
                     " ms");
        SoundBuffer buffer(1440, 50);  // 30 ms
        std::int64_t phase = 0, given = 0, taken = 0, max_level = 0, silent = 0, gaps = 0;
        double owed = 0;
        const int steps = 60'000;  // 10 minutes
        for (int step = 0; step < steps; ++step) {
            // Fragments of 10 or 20 ms, as a sound server gives them.
            if (step % c.every == 0) {
                owed += 480 * c.every * (1 + c.ppm / 1e6);
                auto frames = static_cast<std::int64_t>(owed);
                owed -= static_cast<double>(frames);
                buffer.add(tone(frames, phase));
                given += frames;
            }
            std::vector<std::int16_t> out;
            buffer.take(480, out);
            ASSERT_EQ(out.size(), 480u * ch);
            taken += 480;
            for (std::size_t i = 0; i < out.size(); i += ch) {
                silent += out[i] == 0;  // the tone is never 0
                gaps += step > 10 && out[i] == 0;
            }
            max_level = std::max(max_level, buffer.level());
        }
        EXPECT_LE(max_level, 2 * 1440) << "the sound fell behind";
        EXPECT_EQ(gaps, 0) << "gaps of silence in a live capture";
        EXPECT_EQ(buffer.dropped() > 0, c.drops);
        EXPECT_EQ(buffer.repeated() > 0, c.repeats);
        // Whatever came in went out, or was dropped, or waits; repeats add to it.
        EXPECT_EQ(given - buffer.dropped() - buffer.level() + buffer.repeated() + silent, taken);
        // The drift is taken out, not left to grow: what was dropped or repeated
        // is about what the capture's clock gained or lost.
        double drift = std::abs(c.ppm) * 1e-6 * static_cast<double>(taken);
        EXPECT_NEAR(static_cast<double>(buffer.dropped() + buffer.repeated()), drift, 1440.0);
    }
}

// An FFmpeg as the worker sees it: its standard input takes everything, or
// nothing (full: FFmpeg not reading), or fails (it ended).
class InputChild : public platform::Child {
  public:
    enum class Takes { all, nothing, fails };
    explicit InputChild(Takes takes) : takes_(takes) {}
    using Span = std::pair<std::chrono::milliseconds, std::chrono::milliseconds>;
    // A pipe of 4 KiB that FFmpeg reads at once, but not over these spans of its
    // life (starting, its encoders starting).
    void held_up(std::vector<Span> spans) { held_ = std::move(spans); }
    int wait() override { return 0; }
    bool terminate(std::chrono::milliseconds) override { return true; }
    std::size_t read_output(char*, std::size_t) override { return 0; }
    std::size_t read_error(char*, std::size_t) override { return 0; }
    std::optional<std::size_t> write_input(const char* data, std::size_t size,
                                           std::chrono::milliseconds) override {
        std::lock_guard lock(mutex_);
        if (takes_ == Takes::fails) return std::nullopt;
        if (takes_ == Takes::nothing) return 0;
        if (!held_.empty()) {
            auto age = Clock::now() - born_;
            bool held = false;
            for (auto [from, to] : held_) held = held || (age >= from && age < to);
            if (!held) {
                bytes_.insert(bytes_.end(), pipe_.begin(), pipe_.end());
                pipe_.clear();
            }
            std::size_t n = std::min(size, 4096 - pipe_.size());
            pipe_.insert(pipe_.end(), data, data + n);
            return n;
        }
        bytes_.insert(bytes_.end(), data, data + size);
        return size;
    }
    void close_input() override { closed_ = true; }

    std::vector<std::int16_t> samples() {
        std::lock_guard lock(mutex_);
        std::vector<std::int16_t> out(bytes_.size() / 2);
        std::memcpy(out.data(), bytes_.data(), out.size() * 2);
        return out;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return bytes_.size();
    }
    std::atomic<bool> closed_{false};

  private:
    Takes takes_;
    Clock::time_point born_ = Clock::now();
    std::vector<Span> held_;
    std::vector<char> pipe_;
    std::mutex mutex_;
    std::vector<char> bytes_;
};

// What the capture does: plays a tone at the clock's rate, gives nothing (a
// silent system), or is lost after a while.
struct CaptureScript {
    enum class Gives { tone, nothing } gives = Gives::tone;
    std::chrono::milliseconds lost_after = std::chrono::hours(1);
    std::atomic<int> opened{0}, alive{0};
};

class ScriptedCapture : public platform::SoundCapture {
  public:
    explicit ScriptedCapture(CaptureScript& script) : script_(script) { ++script_.alive; }
    ~ScriptedCapture() override { --script_.alive; }
    bool read(std::vector<std::int16_t>& pcm, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        woken_.wait_for(lock, std::min(timeout, 5ms), [&] { return stopped_; });
        if (stopped_ || Clock::now() - start_ > script_.lost_after) return false;
        if (script_.gives == CaptureScript::Gives::tone) {
            auto due = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_)
                           .count() *
                       platform::sound_rate / 1'000'000;
            pcm.insert(pcm.end(), (due - given_) * ch, 5000);
            given_ = due;
        }
        return true;
    }
    std::string why() const override { return "unplugged"; }
    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        woken_.notify_all();
    }

  private:
    CaptureScript& script_;
    Clock::time_point start_ = Clock::now();
    std::int64_t given_ = 0;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopped_ = false;
};

std::function<platform::SoundOpen()> opener(CaptureScript& script, int fail_first = 0) {
    return [&script, fail_first] {
        if (script.opened++ < fail_first) return platform::SoundOpen{nullptr, "no output device"};
        return platform::SoundOpen{std::make_unique<ScriptedCapture>(script), {}};
    };
}

struct Reports {
    std::vector<PushEvent> events;
    void take(Receiver& rx) {
        while (auto message = rx.try_recv()) events.push_back(std::get<PushEvent>(message->body));
    }
};

std::int64_t loud(const std::vector<std::int16_t>& samples, std::size_t from = 0) {
    std::int64_t n = 0;
    for (std::size_t i = from; i < samples.size(); ++i) n += samples[i] != 0;
    return n;
}

// Whatever the capture gives (a tone, nothing, none at all), FFmpeg gets the
// clock's count of frames, whole: the tone where it plays, silence elsewhere;
// a capture that could not be opened is told once, with the system's words.
TEST(SoundFeed, FfmpegGetsTheClocksFramesWhateverTheCaptureGives) {
    const struct {
        const char* name;
        CaptureScript::Gives gives;
        int fail_first;
        bool tone;
        std::vector<PushEvent::Kind> told;
    } cases[] = {
        {"a tone", CaptureScript::Gives::tone, 0, true, {}},
        {"a silent system", CaptureScript::Gives::nothing, 0, false, {}},
        {"no capture", CaptureScript::Gives::tone, 1000, false, {PushEvent::Kind::sound_lost}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = open_channel();
        CaptureScript script;
        script.gives = c.gives;
        auto child = std::make_shared<InputChild>(InputChild::Takes::all);
        auto start = Clock::now();
        auto feed = feed_sound(child, opener(script, c.fail_first), tx, 7);
        std::this_thread::sleep_for(600ms);
        auto span = Clock::now() - start;
        feed->stop();
        ASSERT_TRUE(test_support::wait_until([&] { return child->closed_.load(); }, 1s));
        std::vector<std::int16_t> samples = child->samples();
        double due = std::chrono::duration<double>(span).count() * platform::sound_rate * ch;
        EXPECT_NEAR(static_cast<double>(samples.size()), due, due * 0.1);
        EXPECT_EQ(child->size() % (ch * 2), 0u) << "a frame cut in two";
        // After the first 100 ms (the capture's level filling).
        EXPECT_EQ(loud(samples, platform::sound_rate / 10 * ch) > 0, c.tone);
        EXPECT_EQ(script.alive.load(), 0) << "the capture outlived its worker";
        Reports reports;
        reports.take(rx);
        std::vector<PushEvent::Kind> told;
        for (const auto& event : reports.events) {
            told.push_back(event.kind);
            EXPECT_EQ(event.stream, 7u);
            if (event.kind == PushEvent::Kind::sound_lost) {
                EXPECT_EQ(event.reason, std::string(text::sound_cannot_open) + "no output device");
            }
        }
        EXPECT_EQ(told, c.told);
    }
}

// The worker never waits on FFmpeg or on the capture: a full pipe, or one whose
// FFmpeg has ended, and it ends at once when stopped, or by itself, the capture
// closed with it.
TEST(SoundFeed, NeverWaitsOnAFullPipeAndEndsWithItsFfmpeg) {
    for (auto takes : {InputChild::Takes::nothing, InputChild::Takes::fails}) {
        SCOPED_TRACE(takes == InputChild::Takes::nothing ? "full" : "ended");
        auto [tx, rx] = open_channel();
        CaptureScript script;
        auto child = std::make_shared<InputChild>(takes);
        auto feed = feed_sound(child, opener(script), tx, 1);
        std::this_thread::sleep_for(100ms);
        if (takes == InputChild::Takes::nothing) {
            EXPECT_FALSE(child->closed_.load());
            feed->stop();
        }
        auto asked = Clock::now();
        ASSERT_TRUE(test_support::wait_until([&] { return child->closed_.load(); }, 1s));
        EXPECT_LT(Clock::now() - asked, 100ms);
        EXPECT_TRUE(test_support::wait_until([&] { return script.alive == 0; }, 1s));
    }
}

// The sound's timing starts at FFmpeg's first read: what the pipe could not
// take before it goes, so its first frames are about the picture's first. Once
// it reads, a hold-up (its encoders starting) loses nothing: the frames catch
// up with the clock, their count staying its count.
TEST(SoundFeed, TimingStartsAtFfmpegsFirstReadAndKeepsEveryFrameAfter) {
    const struct {
        const char* name;
        std::vector<InputChild::Span> held;
        std::chrono::milliseconds reading;  // from its first read to the end
    } cases[] = {
        {"starting for 300 ms", {{0ms, 300ms}}, 300ms},
        {"held up 150 ms after it began", {{0ms, 100ms}, {200ms, 350ms}}, 500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = open_channel();
        CaptureScript script;
        auto child = std::make_shared<InputChild>(InputChild::Takes::all);
        child->held_up(c.held);
        auto feed = feed_sound(child, opener(script), tx, 1);
        std::this_thread::sleep_for(600ms);
        feed->stop();
        ASSERT_TRUE(test_support::wait_until([&] { return child->closed_.load(); }, 1s));
        double due =
            std::chrono::duration<double>(c.reading).count() * platform::sound_rate * ch * 2;
        // And the pipe's 4 KiB from before the first read.
        EXPECT_NEAR(static_cast<double>(child->size()), due + 4096,
                    0.03 * platform::sound_rate * ch * 2);
    }
}

// A capture lost mid-push (a device gone, the sound server ended) is told, with
// why, and silence goes on in its place; it is opened again a while later and
// told back, the tone with it.
TEST(SoundFeed, LostCaptureIsToldAndOpenedAgain) {
    auto [tx, rx] = open_channel();
    CaptureScript script;
    script.lost_after = 200ms;
    auto child = std::make_shared<InputChild>(InputChild::Takes::all);
    SoundTiming timing;
    timing.retry = 300ms;
    auto feed = feed_sound(child, opener(script), tx, 3, timing);
    Reports reports;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            reports.take(rx);
            return reports.events.size() >= 2;
        },
        2s));
    std::size_t back_at = child->size() / 2;
    std::this_thread::sleep_for(200ms);
    feed->stop();
    ASSERT_EQ(reports.events.size(), 2u);
    EXPECT_EQ(reports.events[0].kind, PushEvent::Kind::sound_lost);
    EXPECT_EQ(reports.events[0].reason, std::string(text::sound_device_lost) + "unplugged");
    EXPECT_EQ(reports.events[1].kind, PushEvent::Kind::sound_back);
    EXPECT_EQ(script.opened.load(), 2);
    std::vector<std::int16_t> samples = child->samples();
    // Silence between: from the loss to the reopening, no frame missing.
    std::size_t lost = static_cast<std::size_t>(platform::sound_rate) * ch * 250 / 1000;
    std::size_t reopened = static_cast<std::size_t>(platform::sound_rate) * ch * 450 / 1000;
    ASSERT_GT(back_at, reopened);
    EXPECT_EQ(loud(std::vector<std::int16_t>(samples.begin() + lost, samples.begin() + reopened)),
              0);
    EXPECT_GT(loud(samples, back_at), 0) << "the tone did not come back";
}

}  // namespace
