#include "core/push_sound.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "core/ui_text.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t frames_in(std::chrono::milliseconds time) {
    return time.count() * platform::sound_rate / 1000;
}

constexpr std::size_t frame_bytes = platform::sound_channels * sizeof(std::int16_t);

}  // namespace

std::int64_t SoundClock::take_due(Clock::time_point now) {
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    std::int64_t due = elapsed * platform::sound_rate / 1'000'000 - taken_;
    if (due <= 0) return 0;
    taken_ += due;
    return due;
}

void SoundBuffer::add(const std::vector<std::int16_t>& pcm) {
    samples_.insert(samples_.end(), pcm.begin(), pcm.end() - pcm.size() % channels);
    // A burst after a hold-up (the capture's, or ours) would stay as delay: back to the level.
    if (level() > 4 * keep_) {
        std::int64_t extra = level() - keep_;
        samples_.erase(samples_.begin(), samples_.begin() + extra * channels);
        dropped_ += extra;
    }
}

void SoundBuffer::clear() {
    samples_.clear();
    primed_ = false;
    steps_ = 0;
    low_ = -1;
    correction_ = 0;
}

void SoundBuffer::take(std::int64_t frames, std::vector<std::int16_t>& out) {
    if (frames <= 0) return;
    // A capture just begun (or run dry) first fills to its level, so the steps'
    // unevenness (its fragments come 10 to 20 ms apart) never leaves a gap.
    if (!primed_ && level() >= keep_) primed_ = true;
    if (!primed_) {
        out.insert(out.end(), frames * channels, 0);
        return;
    }
    std::int64_t wanted = frames;
    if (correction_ > 0 && level() > frames) {
        samples_.erase(samples_.begin(), samples_.begin() + channels);
        ++dropped_;
    }
    bool repeat = correction_ < 0 && level() > 0;
    if (repeat) --wanted;
    std::int64_t given = std::min(wanted, level());
    auto end = samples_.begin() + given * channels;
    out.insert(out.end(), samples_.begin(), end);
    samples_.erase(samples_.begin(), end);
    if (repeat) {
        out.insert(out.end(), out.end() - channels, out.end());
        ++repeated_;
    }
    if (given < wanted) {
        // Run dry: silence for the rest, and filling to the level again.
        out.insert(out.end(), (wanted - given) * channels, 0);
        primed_ = false;
    }
    // The lowest level over a window tells the two clocks' drift apart from the
    // fragments' unevenness: above the level the capture runs ahead of us, near
    // empty behind. One frame a step (2000 ppm at 10 ms) outruns any sound card.
    low_ = low_ < 0 ? level() : std::min(low_, level());
    if (++steps_ >= window_) {
        correction_ = low_ > keep_ ? 1 : (low_ < keep_ / 4 ? -1 : 0);
        steps_ = 0;
        low_ = -1;
    }
}

void SoundFeed::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (capture_) capture_->stop();
}

bool SoundFeed::stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void run_sound_feed(std::shared_ptr<SoundFeed> feed, std::shared_ptr<platform::Child> child,
                    std::function<platform::SoundOpen()> open, Sender tx, std::uint64_t stream,
                    SoundTiming timing) {
    std::unique_ptr<platform::SoundCapture> capture;
    auto report = [&](PushEvent::Kind kind, std::string why) {
        tx.send(Message{PushEvent{kind, stream, 0, {}, std::move(why)}});
    };
    // Opened on this worker, after the click: nothing of the sound before it.
    auto try_open = [&](bool first) {
        platform::SoundOpen opened = open();
        if (!opened.capture) {
            if (first)
                report(PushEvent::Kind::sound_lost,
                       std::string(text::sound_cannot_open) + opened.error);
            return;
        }
        std::lock_guard lock(feed->mutex_);
        if (feed->stopped_) return;
        capture = std::move(opened.capture);
        feed->capture_ = capture.get();
        if (!first) report(PushEvent::Kind::sound_back, {});
    };
    auto drop_capture = [&] {
        {
            std::lock_guard lock(feed->mutex_);
            feed->capture_ = nullptr;
        }
        capture.reset();
    };

    try_open(true);
    // The sound's first frame is due now, and from now on as many as the clock
    // says, whatever the capture gives: FFmpeg times the sound by its sample
    // count, and the picture by the clock.
    SoundClock sound_clock(Clock::now());
    SoundBuffer buffer(frames_in(timing.keep), 50);
    auto next = Clock::now();
    auto next_retry = next + timing.retry;
    const std::size_t backlog = static_cast<std::size_t>(frames_in(timing.backlog)) * frame_bytes;
    std::vector<char> pending;
    std::uint64_t written = 0;
    bool full = false, reading = false;  // the pipe was full; and FFmpeg read it since
    std::vector<std::int16_t> pcm, out;
    while (!feed->stopped()) {
        next += timing.step;
        pcm.clear();
        if (capture) {
            // Woken once a step, not by each fragment: each wake-up costs more
            // than the sound it moves.
            std::this_thread::sleep_until(next);
            if (!capture->read(pcm, std::chrono::milliseconds(0))) {
                if (!feed->stopped())
                    report(PushEvent::Kind::sound_lost,
                           std::string(text::sound_device_lost) + capture->why());
                drop_capture();
                buffer.clear();
                next_retry = Clock::now() + timing.retry;
            }
        } else {
            std::this_thread::sleep_until(next);
            if (Clock::now() >= next_retry && !feed->stopped()) {
                try_open(false);
                next_retry = Clock::now() + timing.retry;
            }
        }
        // A worker held up (a busy PC) catches up with one step's worth of silence
        // or sound; it never runs ahead.
        if (Clock::now() > next + 10 * timing.step) next = Clock::now();
        buffer.add(pcm);
        out.clear();
        buffer.take(sound_clock.take_due(Clock::now()), out);
        const char* bytes = reinterpret_cast<const char*>(out.data());
        pending.insert(pending.end(), bytes, bytes + out.size() * sizeof(std::int16_t));
        std::optional<std::size_t> n =
            child->write_input(pending.data(), pending.size(), std::chrono::milliseconds(0));
        if (!n) break;  // FFmpeg ended, or no longer reads its sound
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(*n));
        written += *n;
        // Until FFmpeg reads (it is still starting), what the pipe cannot take
        // goes at once: its first read then finds the pipe's few frames, then the
        // latest. Later, FFmpeg not keeping up, the oldest beyond the backlog go.
        // Whole frames only, after a frame the pipe took in part.
        if (!pending.empty())
            full = true;
        else if (full)
            reading = true;
        std::size_t keep = reading ? backlog : 0;
        std::size_t head = (frame_bytes - written % frame_bytes) % frame_bytes;
        if (pending.size() > head + keep) {
            std::size_t extra = (pending.size() - head - keep) / frame_bytes * frame_bytes;
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(head),
                          pending.begin() + static_cast<std::ptrdiff_t>(head + extra));
        }
    }
    drop_capture();
    child->close_input();
}

std::shared_ptr<SoundFeed> feed_sound(std::shared_ptr<platform::Child> child,
                                      std::function<platform::SoundOpen()> open, const Sender& tx,
                                      std::uint64_t stream, SoundTiming timing) {
    auto feed = std::make_shared<SoundFeed>();
    std::thread(run_sound_feed, feed, std::move(child), std::move(open), tx.clone(), stream, timing)
        .detach();
    return feed;
}
