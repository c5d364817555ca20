// The sound's path to a push's FFmpeg: a worker per FFmpeg opens the capture of
// what the PC plays and writes it, paced by the steady clock, to FFmpeg's
// standard input. The picture never waits for it: where the capture gives
// nothing, silence goes in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/channel.h"
#include "platform/platform.h"

// How the worker paces the sound; the tests shorten the retry.
struct SoundTiming {
    // One step of the clock: what is due is written every step.
    std::chrono::milliseconds step{10};
    // What the capture's frames are held at before they go (at least twice its
    // fragments, 10 to 20 ms): the lowest level over a while is kept between a
    // quarter of it and all of it by a frame dropped or repeated now and then
    // (its clock drifting from ours).
    std::chrono::milliseconds keep{30};
    // What may wait for room in the pipe (FFmpeg not reading yet): beyond it the
    // oldest goes, so the sound is never later than that when FFmpeg reads it.
    std::chrono::milliseconds backlog{30};
    // How often a capture that failed or was lost is opened again.
    std::chrono::milliseconds retry{5'000};
};

// Frames of the sound (a frame: one sample of each channel), due by the clock.
class SoundClock {
  public:
    explicit SoundClock(std::chrono::steady_clock::time_point start) : start_(start) {}
    // Frames due from the start to `now`, less those already taken.
    std::int64_t take_due(std::chrono::steady_clock::time_point now);

  private:
    std::chrono::steady_clock::time_point start_;
    std::int64_t taken_ = 0;
};

// The capture's frames, held at a small level and given out exactly as many as
// the clock asks: silence where it has too few, and one frame dropped or
// repeated a step when its level over a while says the capture's clock runs
// faster or slower than ours.
class SoundBuffer {
  public:
    SoundBuffer(std::int64_t keep_frames, int window_steps)
        : keep_(keep_frames), window_(window_steps) {}
    void add(const std::vector<std::int16_t>& pcm);
    // `frames` frames to `out`; `live`: whether a capture feeds it now.
    void take(std::int64_t frames, std::vector<std::int16_t>& out);
    void clear();
    std::int64_t level() const { return static_cast<std::int64_t>(samples_.size()) / channels; }
    std::int64_t dropped() const { return dropped_; }
    std::int64_t repeated() const { return repeated_; }

  private:
    static constexpr int channels = platform::sound_channels;
    std::deque<std::int16_t> samples_;
    std::int64_t keep_;
    int window_;
    bool primed_ = false;
    int steps_ = 0;
    std::int64_t low_ = -1;  // the lowest level left after a take, this window
    int correction_ = 0;     // +1 drop a frame a step, -1 repeat one, 0 neither
    std::int64_t dropped_ = 0, repeated_ = 0;
};

// One FFmpeg's sound worker, shared with the push that ends it.
class SoundFeed {
  public:
    // Makes the worker end soon, its capture stopped; from any thread.
    void stop();
    bool stopped();

  private:
    friend void run_sound_feed(std::shared_ptr<SoundFeed>, std::shared_ptr<platform::Child>,
                               std::function<platform::SoundOpen()>, Sender, std::uint64_t,
                               SoundTiming);
    std::mutex mutex_;
    bool stopped_ = false;
    platform::SoundCapture* capture_ = nullptr;
};

// Starts the worker that writes the sound to `child`'s standard input until the
// feed is stopped or the child no longer reads it. It reports on `tx`, for push
// `stream`, a capture that could not be opened or was lost (sound_lost, with
// the system's words) and one opened again (sound_back).
std::shared_ptr<SoundFeed> feed_sound(std::shared_ptr<platform::Child> child,
                                      std::function<platform::SoundOpen()> open, const Sender& tx,
                                      std::uint64_t stream, SoundTiming timing = {});
