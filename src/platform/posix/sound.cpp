// What the PC plays, from PulseAudio (or PipeWire's PulseAudio server): the
// default sink's monitor, recorded anew from the new default's when it changes.
#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

#define TESSALINE_PULSE_FUNCTIONS(X)     \
    X(pa_context_connect)                \
    X(pa_context_disconnect)             \
    X(pa_context_errno)                  \
    X(pa_context_get_server_info)        \
    X(pa_context_get_sink_info_by_name)  \
    X(pa_context_get_state)              \
    X(pa_context_new)                    \
    X(pa_context_set_state_callback)     \
    X(pa_context_set_subscribe_callback) \
    X(pa_context_subscribe)              \
    X(pa_context_unref)                  \
    X(pa_operation_unref)                \
    X(pa_stream_connect_record)          \
    X(pa_stream_disconnect)              \
    X(pa_stream_drop)                    \
    X(pa_stream_get_state)               \
    X(pa_stream_new)                     \
    X(pa_stream_peek)                    \
    X(pa_stream_readable_size)           \
    X(pa_stream_set_read_callback)       \
    X(pa_stream_set_state_callback)      \
    X(pa_stream_unref)                   \
    X(pa_strerror)                       \
    X(pa_threaded_mainloop_free)         \
    X(pa_threaded_mainloop_get_api)      \
    X(pa_threaded_mainloop_lock)         \
    X(pa_threaded_mainloop_new)          \
    X(pa_threaded_mainloop_start)        \
    X(pa_threaded_mainloop_stop)         \
    X(pa_threaded_mainloop_unlock)

// libpulse, loaded at the first capture rather than with the window: it brings
// a dozen libraries (libsndfile and its codecs, D-Bus, systemd's) that a window
// whose push has no sound, or is not pushing, never needs.
struct PulseApi {
#define TESSALINE_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    TESSALINE_PULSE_FUNCTIONS(TESSALINE_PULSE_POINTER)
#undef TESSALINE_PULSE_POINTER
};

// Set once, by the first load, and never again: read without a lock.
const PulseApi* pulse = nullptr;

// The library's functions, or why there are none.
std::string load_pulse() {
    static const std::string error = [] {
        void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            return std::string("PulseAudio: ") + (why ? why : "no libpulse.so.0");
        }
        static PulseApi api;
        std::string missing;
#define TESSALINE_PULSE_LOAD(name)                                         \
    api.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    if (!api.name && missing.empty()) missing = "PulseAudio: libpulse has no " #name;
        TESSALINE_PULSE_FUNCTIONS(TESSALINE_PULSE_LOAD)
#undef TESSALINE_PULSE_LOAD
        if (missing.empty()) pulse = &api;
        return missing;
    }();
    return error;
}

constexpr std::size_t frame_bytes = sound_channels * sizeof(std::int16_t);
// At most this much waits for a reader that is late: older sound would only be delay.
constexpr std::size_t held_bytes = sound_rate / 5 * frame_bytes;

// One connection to the server, its mainloop on a thread of its own; the
// callbacks run there, under the loop's lock.
class PulseCapture : public SoundCapture {
  public:
    ~PulseCapture() override {
        if (loop_) pulse->pa_threaded_mainloop_stop(loop_);
        if (stream_) {
            pulse->pa_stream_disconnect(stream_);
            pulse->pa_stream_unref(stream_);
        }
        if (context_) {
            pulse->pa_context_disconnect(context_);
            pulse->pa_context_unref(context_);
        }
        if (loop_) pulse->pa_threaded_mainloop_free(loop_);
    }

    // Connects and starts recording; the error text where it could not.
    std::string open() {
        loop_ = pulse->pa_threaded_mainloop_new();
        if (!loop_) return "PulseAudio: no mainloop";
        context_ = pulse->pa_context_new(pulse->pa_threaded_mainloop_get_api(loop_), "Tessaline");
        if (!context_) return "PulseAudio: no context";
        pulse->pa_context_set_state_callback(context_, &PulseCapture::on_context, this);
        // No server of our own started where none runs.
        if (pulse->pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return context_error();
        if (pulse->pa_threaded_mainloop_start(loop_) < 0) return "PulseAudio: no mainloop thread";
        Locked lock(loop_);
        if (!wait_for([&] { return ready_ || context_failed_; }) || context_failed_)
            return context_failed_ ? context_error() : "PulseAudio: the server does not answer";
        pulse->pa_context_set_subscribe_callback(context_, &PulseCapture::on_event, this);
        if (pa_operation* op = pulse->pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER,
                                                           nullptr, nullptr))
            pulse->pa_operation_unref(op);
        ask_default();
        if (!wait_for([&] { return asked_ == 0 || context_failed_; }) || context_failed_)
            return context_failed_ ? context_error() : "PulseAudio: the server does not answer";
        if (monitor_.empty()) return "PulseAudio: no output device (no sink)";
        if (!connect_stream()) return context_error();
        if (!wait_for([&] { return recording_ || context_failed_ || lost(); }) || !recording_)
            return lost() ? why() : "PulseAudio: the recording did not start";
        return {};
    }

    bool read(std::vector<std::int16_t>& pcm, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        data_.wait_for(lock, timeout, [&] { return !held_.empty() || !why_.empty() || stopped_; });
        if (!why_.empty() || stopped_) return false;
        std::size_t bytes = held_.size() / frame_bytes * frame_bytes;
        std::size_t at = pcm.size();
        pcm.resize(at + bytes / sizeof(std::int16_t));
        std::copy(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(bytes),
                  reinterpret_cast<char*>(pcm.data() + at));
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(bytes));
        return true;
    }
    std::string why() const override {
        std::lock_guard lock(mutex_);
        return why_;
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        data_.notify_all();
    }

  private:
    struct Locked {
        explicit Locked(pa_threaded_mainloop* l) : loop(l) {
            pulse->pa_threaded_mainloop_lock(loop);
        }
        ~Locked() { pulse->pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop* loop;
    };

    // Under the loop's lock: waits up to 2 s for `done`, woken by the callbacks.
    template <class Done>
    bool wait_for(Done done) {
        auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pulse->pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(2ms);
            pulse->pa_threaded_mainloop_lock(loop_);
        }
        return true;
    }
    bool lost() const {
        std::lock_guard lock(mutex_);
        return !why_.empty();
    }
    std::string context_error() const {
        return std::string("PulseAudio: ") + pulse->pa_strerror(pulse->pa_context_errno(context_));
    }
    void lose(std::string why) {
        std::lock_guard lock(mutex_);
        if (why_.empty()) why_ = std::move(why);
        data_.notify_all();
    }

    // A recording of monitor_, in place of any before. Fragments of 10 ms: what
    // plays reaches the push at once. A new stream, not the old one moved: a
    // moved one keeps the latency the new source had (up to 2 s of a sink that
    // was idle), a new one asks its own.
    bool connect_stream() {
        if (stream_) {
            pulse->pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pulse->pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pulse->pa_stream_disconnect(stream_);
            pulse->pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        // PulseAudio's name for a sample format.
        pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(sound_rate),
                              static_cast<std::uint8_t>(sound_channels)};
        stream_ = pulse->pa_stream_new(context_, "What the PC plays", &format, nullptr);
        if (!stream_) return false;
        pulse->pa_stream_set_state_callback(stream_, &PulseCapture::on_stream, this);
        pulse->pa_stream_set_read_callback(stream_, &PulseCapture::on_data, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(sound_rate / 100 * frame_bytes);
        return pulse->pa_stream_connect_record(stream_, monitor_.c_str(), &attr,
                                               PA_STREAM_ADJUST_LATENCY) >= 0;
    }

    // The default sink and then its monitor's name; on a change, the recording goes there.
    void ask_default() {
        ++asked_;
        if (pa_operation* op =
                pulse->pa_context_get_server_info(context_, &PulseCapture::on_server, this))
            pulse->pa_operation_unref(op);
        else
            --asked_;
    }
    static void on_server(pa_context* context, const pa_server_info* info, void* self) {
        auto* me = static_cast<PulseCapture*>(self);
        if (info && info->default_sink_name && *info->default_sink_name) {
            if (pa_operation* op = pulse->pa_context_get_sink_info_by_name(
                    context, info->default_sink_name, &PulseCapture::on_sink, me)) {
                pulse->pa_operation_unref(op);
                return;
            }
        }
        --me->asked_;
    }
    static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto* me = static_cast<PulseCapture*>(self);
        if (eol != 0) {
            --me->asked_;
            return;
        }
        if (!info || !info->monitor_source_name) return;
        std::string monitor = info->monitor_source_name;
        if (monitor == me->monitor_) return;
        me->monitor_ = monitor;
        if (me->stream_ && me->recording_ && !me->connect_stream()) me->lose(me->context_error());
    }
    // The server's default changed (or anything of the server): look again.
    static void on_event(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
        static_cast<PulseCapture*>(self)->ask_default();
    }
    static void on_context(pa_context* context, void* self) {
        auto* me = static_cast<PulseCapture*>(self);
        switch (pulse->pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                me->ready_ = true;
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                me->context_failed_ = true;
                me->lose(me->context_error());
                break;
            default:
                break;
        }
    }
    static void on_stream(pa_stream* stream, void* self) {
        auto* me = static_cast<PulseCapture*>(self);
        switch (pulse->pa_stream_get_state(stream)) {
            case PA_STREAM_READY:
                me->recording_ = true;
                break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                me->lose(std::string("PulseAudio: the recording ended: ") +
                         pulse->pa_strerror(pulse->pa_context_errno(me->context_)));
                break;
            default:
                break;
        }
    }
    static void on_data(pa_stream* stream, std::size_t, void* self) {
        auto* me = static_cast<PulseCapture*>(self);
        const void* data = nullptr;
        std::size_t size = 0;
        while (pulse->pa_stream_readable_size(stream) > 0) {
            if (pulse->pa_stream_peek(stream, &data, &size) < 0) return;
            if (size == 0) break;
            {
                std::lock_guard lock(me->mutex_);
                // A hole (nothing played) is silence.
                if (data) {
                    auto* bytes = static_cast<const char*>(data);
                    me->held_.insert(me->held_.end(), bytes, bytes + size);
                } else {
                    me->held_.insert(me->held_.end(), size, 0);
                }
                if (me->held_.size() > held_bytes) {
                    std::size_t extra = (me->held_.size() - held_bytes) / frame_bytes * frame_bytes;
                    me->held_.erase(me->held_.begin(),
                                    me->held_.begin() + static_cast<std::ptrdiff_t>(extra));
                }
                me->data_.notify_all();
            }
            pulse->pa_stream_drop(stream);
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // The loop's, under its lock.
    bool ready_ = false;
    bool context_failed_ = false;
    bool recording_ = false;
    int asked_ = 0;  // questions about the default not yet answered
    std::string monitor_;
    // The reader's, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable data_;
    std::deque<char> held_;
    std::string why_;
    bool stopped_ = false;
};

}  // namespace

void prepare_output_capture() {
    load_pulse();
}

SoundOpen open_output_capture() {
    if (std::string error = load_pulse(); !error.empty()) return {nullptr, std::move(error)};
    auto capture = std::make_unique<PulseCapture>();
    std::string error = capture->open();
    if (!error.empty()) return {nullptr, std::move(error)};
    return {std::move(capture), {}};
}

}  // namespace platform
