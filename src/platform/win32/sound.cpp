// What the PC plays, on Windows: WASAPI in shared mode, the loopback of the default
// render endpoint; where the driver gives none (some drivers, Wine), a capture
// endpoint that mirrors the output ("Stereo Mix", "立体声混音", "Monitor of …").
// COM (ole32, loaded on first use) lives on the capture's own thread.
#include <windows.h>
// After windows.h, which they need.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <propidl.h>
#include <propsys.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "platform/win32/handle.h"
#include "platform/win32/sound_format.h"
#include "platform/win32/wide.h"

namespace platform {

// --- The mix format to 48 kHz stereo s16 ---------------------------------------

namespace win32 {

std::optional<std::string> unsupported(const MixFormat& f) {
    bool known = f.is_float ? f.container_bits == 32 || f.container_bits == 64
                            : f.container_bits == 8 || f.container_bits == 16 ||
                                  f.container_bits == 24 || f.container_bits == 32;
    if (!known || f.channels < 1 || f.rate < 8000 || f.rate > 384000)
        return "mix format not taken: " + std::to_string(f.rate) + " Hz, " +
               std::to_string(f.channels) + " channels, " + std::to_string(f.container_bits) +
               "-bit " + (f.is_float ? "float" : "PCM");
    return std::nullopt;
}

namespace {

// One sample of the format as a float of full scale 1, PCM being left-aligned in
// its container whatever its valid bits.
float sample(const std::uint8_t* p, const MixFormat& f) {
    if (f.is_float) {
        if (f.container_bits == 64) {
            double d;
            std::memcpy(&d, p, sizeof d);
            return static_cast<float>(d);
        }
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    switch (f.container_bits) {
        case 8:
            return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 16: {
            std::int16_t v;
            std::memcpy(&v, p, sizeof v);
            return v / 32768.0f;
        }
        case 24: {
            auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                               static_cast<std::uint32_t>(p[1]) << 16 |
                                               static_cast<std::uint32_t>(p[2]) << 24);
            return static_cast<float>(v / 2147483648.0);
        }
        default: {
            std::int32_t v;
            std::memcpy(&v, p, sizeof v);
            return static_cast<float>(v / 2147483648.0);
        }
    }
}

std::int16_t to_s16(float v) {
    float scaled = std::nearbyint(v * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

void ToRoomFormat::take(float left, float right, std::vector<std::int16_t>& out) {
    if (format_.rate == sound_rate) {
        out.push_back(to_s16(left));
        out.push_back(to_s16(right));
        return;
    }
    // Output frames fall every rate/48000 input frames; each between the previous
    // input frame and this one is interpolated between the two.
    double step = static_cast<double>(format_.rate) / sound_rate;
    for (; at_ < 1; at_ += step) {
        auto t = static_cast<float>(at_);
        out.push_back(to_s16(previous_[0] + (left - previous_[0]) * t));
        out.push_back(to_s16(previous_[1] + (right - previous_[1]) * t));
    }
    at_ -= 1;
    previous_[0] = left;
    previous_[1] = right;
}

void ToRoomFormat::append(const std::uint8_t* data, std::size_t frames,
                          std::vector<std::int16_t>& out) {
    std::size_t bytes = static_cast<std::size_t>(format_.container_bits) / 8;
    std::size_t frame_bytes = bytes * static_cast<std::size_t>(format_.channels);
    out.reserve(out.size() + frames * 2 * sound_rate / static_cast<std::size_t>(format_.rate) + 4);
    for (std::size_t i = 0; i < frames; ++i, data += frame_bytes) {
        float left = sample(data, format_);
        float right = format_.channels > 1 ? sample(data + bytes, format_) : left;
        take(left, right, out);
    }
}

void ToRoomFormat::append_silence(std::size_t frames, std::vector<std::int16_t>& out) {
    for (std::size_t i = 0; i < frames; ++i) take(0, 0, out);
}

}  // namespace win32

// --- The capture ---------------------------------------------------------------

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Spelled out here rather than taken from the uuid library, which only these need.
constexpr CLSID clsid_enumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr IID iid_enumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
constexpr IID iid_audio_client = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
constexpr IID iid_capture_client = {
    0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};
constexpr GUID subtype_float = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID subtype_pcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr PROPERTYKEY key_friendly_name = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

// How often the packets are fetched (the buffer holds 20 times as much), the
// default output is looked at, and a lost device is tried again, and for how long.
constexpr DWORD fetch_every_ms = 10;
constexpr REFERENCE_TIME buffer_100ns = 200 * 10000;
constexpr auto look_every = 500ms;
constexpr auto retry_for = 3s;
// A capture endpoint, unlike a loopback, delivers all the time, silence too: one
// that has given nothing for this long is lost (Wine's, whose PulseAudio went
// away, goes on giving nothing without an error). Wine's first packet comes
// about a second after the start.
constexpr auto stall_after = 2s;
// What is kept for a reader that does not read. Nothing stands in for what does
// not come (loopback gives nothing while nothing plays): the reader keeps the
// sound to its clock.
constexpr std::size_t kept_samples = sound_rate / 2 * sound_channels;
// How long the first open may take before the capture gives up on the system.
constexpr auto open_within = 5s;

template <class T>
class Com {
  public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Com& operator=(Com&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Com() { reset(); }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// The audio errors have no system text; the usual ones are named.
std::string hr_text(HRESULT hr) {
    const char* name = nullptr;
    switch (hr) {
        case AUDCLNT_E_DEVICE_INVALIDATED:
            name = "the device was removed";
            break;
        case AUDCLNT_E_WRONG_ENDPOINT_TYPE:
            name = "the endpoint gives no capture";
            break;
        case AUDCLNT_E_SERVICE_NOT_RUNNING:
            name = "the Windows Audio service is not running";
            break;
        case AUDCLNT_E_DEVICE_IN_USE:
            name = "the device is in use";
            break;
        case AUDCLNT_E_UNSUPPORTED_FORMAT:
            name = "the format is not supported";
            break;
        case HRESULT_FROM_WIN32(ERROR_NOT_FOUND):
            name = "no such device";
            break;
        case E_OUTOFMEMORY:
            name = "out of memory";
            break;
        case E_FAIL:
            name = "the sound system failed";
            break;
        default:
            break;
    }
    char code[32];
    std::snprintf(code, sizeof code, "HRESULT 0x%08lX", static_cast<unsigned long>(hr));
    return name ? std::string(name) + " (" + code + ")" : code;
}

std::wstring id_of(IMMDevice* device) {
    wchar_t* id = nullptr;
    if (FAILED(device->GetId(&id)) || !id) return {};
    std::wstring out(id);
    CoTaskMemFree(id);
    return out;
}

std::wstring name_of(IMMDevice* device) {
    Com<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.put()))) return {};
    PROPVARIANT value;
    PropVariantInit(&value);
    std::wstring out;
    if (SUCCEEDED(store->GetValue(key_friendly_name, &value)) && value.vt == VT_LPWSTR &&
        value.pwszVal)
        out = value.pwszVal;
    PropVariantClear(&value);
    return out;
}

// A capture endpoint whose name says it carries what the output plays.
bool mirrors_output(std::wstring name) {
    for (auto& c : name)
        if (c < 0x80) c = static_cast<wchar_t>(std::tolower(static_cast<int>(c)));
    for (const wchar_t* word :
         {L"stereo mix", L"monitor of", L"what u hear", L"wave out mix", L"mixed output",
          L"loopback", L"立体声混音", L"立體聲混音", L"混音"})
        if (name.find(word) != std::wstring::npos) return true;
    return false;
}

std::optional<win32::MixFormat> mix_format_of(const WAVEFORMATEX* mix) {
    win32::MixFormat f{static_cast<int>(mix->nSamplesPerSec), mix->nChannels, mix->wBitsPerSample,
                       mix->wBitsPerSample, false};
    if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix->cbSize >= 22) {
        auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mix);
        if (IsEqualGUID(ext->SubFormat, subtype_float))
            f.is_float = true;
        else if (!IsEqualGUID(ext->SubFormat, subtype_pcm))
            return std::nullopt;
        if (ext->Samples.wValidBitsPerSample) f.valid_bits = ext->Samples.wValidBitsPerSample;
    } else if (mix->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        f.is_float = true;
    } else if (mix->wFormatTag != WAVE_FORMAT_PCM) {
        return std::nullopt;
    }
    return f;
}

// One endpoint being captured.
struct Stream {
    Com<IAudioClient> client;
    Com<IAudioCaptureClient> capture;
    win32::MixFormat format;
    std::wstring render_id;  // the default output it stands for
    bool loopback = false;
};

// Starts a shared-mode capture of `device` in its mix format; the system's text
// on failure.
std::string start(IMMDevice* device, DWORD flags, Stream& stream) {
    HRESULT hr = device->Activate(iid_audio_client, CLSCTX_ALL, nullptr, stream.client.put_void());
    if (FAILED(hr)) return hr_text(hr);
    WAVEFORMATEX* mix = nullptr;
    if (FAILED(hr = stream.client->GetMixFormat(&mix))) return hr_text(hr);
    auto format = mix_format_of(mix);
    std::optional<std::string> refused =
        format ? win32::unsupported(*format)
               : "mix format not taken: tag " + std::to_string(mix->wFormatTag);
    if (!refused)
        hr = stream.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, buffer_100ns, 0, mix,
                                       nullptr);
    CoTaskMemFree(mix);
    if (refused) return *refused;
    if (FAILED(hr)) return hr_text(hr);
    if (FAILED(hr = stream.client->GetService(iid_capture_client, stream.capture.put_void())))
        return hr_text(hr);
    if (FAILED(hr = stream.client->Start())) return hr_text(hr);
    stream.format = *format;
    return {};
}

std::wstring default_render_id(IMMDeviceEnumerator* devices) {
    Com<IMMDevice> render;
    if (FAILED(devices->GetDefaultAudioEndpoint(eRender, eConsole, render.put()))) return {};
    return id_of(render.get());
}

// The default output's loopback, else the capture endpoint that mirrors it best
// (one named after it first); the reason where there is neither.
std::optional<Stream> open_default(IMMDeviceEnumerator* devices, std::string& why) {
    Com<IMMDevice> render;
    HRESULT hr = devices->GetDefaultAudioEndpoint(eRender, eConsole, render.put());
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
        why = "no output device";
        return std::nullopt;
    }
    if (FAILED(hr)) {
        why = "no output device: " + hr_text(hr);
        return std::nullopt;
    }
    Stream stream;
    stream.render_id = id_of(render.get());
    std::wstring render_name = name_of(render.get());
    std::string loopback = start(render.get(), AUDCLNT_STREAMFLAGS_LOOPBACK, stream);
    if (loopback.empty()) {
        stream.loopback = true;
        return stream;
    }

    why = "no loopback of " + win32::narrow(render_name) + " (" + loopback + ")";
    Com<IMMDeviceCollection> inputs;
    UINT count = 0;
    if (FAILED(devices->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, inputs.put())) ||
        FAILED(inputs->GetCount(&count)))
        count = 0;
    std::vector<std::pair<int, UINT>> mirrors;
    for (UINT i = 0; i < count; ++i) {
        Com<IMMDevice> input;
        if (FAILED(inputs->Item(i, input.put()))) continue;
        std::wstring name = name_of(input.get());
        if (!mirrors_output(name)) continue;
        bool named_after = !render_name.empty() && name.find(render_name) != std::wstring::npos;
        mirrors.emplace_back(named_after ? 0 : 1, i);
    }
    std::stable_sort(mirrors.begin(), mirrors.end());
    for (auto [rank, i] : mirrors) {
        Com<IMMDevice> input;
        if (FAILED(inputs->Item(i, input.put()))) continue;
        Stream mirror;
        mirror.render_id = stream.render_id;
        std::string failed = start(input.get(), 0, mirror);
        if (failed.empty()) return mirror;
        why += "; " + win32::narrow(name_of(input.get())) + ": " + failed;
    }
    if (mirrors.empty()) why += ", and no capture device that mirrors it";
    return std::nullopt;
}

// What the capture's thread and its readers share; the thread keeps it alive
// should it outlive the capture (a system that never answers).
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int16_t> pending;
    bool stopped = false;
    bool lost = false;
    bool finished = false;
    std::string why;
    win32::Handle stop_event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    void publish(const std::vector<std::int16_t>& pcm) {
        if (pcm.empty()) return;
        std::lock_guard lock(mutex);
        pending.insert(pending.end(), pcm.begin(), pcm.end());
        if (pending.size() > kept_samples)
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(
                                                                 pending.size() - kept_samples));
        changed.notify_all();
    }
    void end(bool as_lost, std::string reason) {
        std::lock_guard lock(mutex);
        if (as_lost) {
            lost = true;
            why = std::move(reason);
        }
        finished = true;
        changed.notify_all();
    }
};

void capture_loop(IMMDeviceEnumerator* devices, Stream current, Shared& shared) {
    win32::ToRoomFormat convert(current.format);
    auto started = Clock::now();
    auto next_look = started + look_every;
    auto next_try = started;
    Clock::time_point lost_since{};
    bool losing = false;  // since lost_since
    auto last_packet = started;
    std::string lost_why;
    std::vector<std::int16_t> chunk;
    while (WaitForSingleObject(shared.stop_event.get(), fetch_every_ms) == WAIT_TIMEOUT) {
        chunk.clear();
        if (current.capture) {
            HRESULT hr;
            UINT32 packet = 0;
            while (SUCCEEDED(hr = current.capture->GetNextPacketSize(&packet)) && packet) {
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                if (FAILED(
                        hr = current.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr)))
                    break;
                if (flags & AUDCLNT_BUFFERFLAGS_SILENT)
                    convert.append_silence(frames, chunk);
                else
                    convert.append(data, frames, chunk);
                current.capture->ReleaseBuffer(frames);
                last_packet = Clock::now();
                losing = false;
            }
            if (FAILED(hr)) {
                lost_why = "the sound device stopped: " + hr_text(hr);
                current = Stream{};
            }
        }
        auto now = Clock::now();
        if (current.capture && !current.loopback && now - last_packet >= stall_after) {
            lost_why = "the sound device gives nothing";
            current = Stream{};
        }
        bool reopen = !current.capture && now >= next_try;
        if (current.capture && now >= next_look) {
            next_look = now + look_every;
            // The default output changed: its own loopback or mirror now.
            reopen = default_render_id(devices) != current.render_id;
        }
        if (reopen) {
            current = Stream{};
            std::string why;
            if (auto fresh = open_default(devices, why)) {
                current = std::move(*fresh);
                convert = win32::ToRoomFormat(current.format);
                // A mirror counts once it delivers.
                if (current.loopback) losing = false;
                last_packet = now;
                next_look = now + look_every;
            } else {
                lost_why = why;
                next_try = now + look_every;
            }
        }
        if (!current.capture) {
            if (!losing) losing = true, lost_since = now;
            if (now - lost_since >= retry_for) {
                shared.end(true, lost_why);
                return;
            }
        }
        shared.publish(chunk);
    }
}

void run(std::shared_ptr<Shared> shared, std::promise<std::string> opened) {
    bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
        Com<IMMDeviceEnumerator> devices;
        HRESULT hr = com ? CoCreateInstance(clsid_enumerator, nullptr, CLSCTX_ALL, iid_enumerator,
                                            devices.put_void())
                         : E_FAIL;
        std::string why;
        std::optional<Stream> first;
        if (FAILED(hr))
            why = "no sound system: " + hr_text(hr);
        else
            first = open_default(devices.get(), why);
        opened.set_value(first ? std::string() : why);
        if (first) capture_loop(devices.get(), std::move(*first), *shared);
    }
    shared->end(false, {});
    if (com) CoUninitialize();
}

class WasapiCapture : public SoundCapture {
  public:
    WasapiCapture(std::shared_ptr<Shared> shared, std::thread thread)
        : shared_(std::move(shared)), thread_(std::move(thread)) {}
    ~WasapiCapture() override {
        stop();
        // A system call that never returns keeps its thread, not the caller.
        std::unique_lock lock(shared_->mutex);
        bool finished = shared_->changed.wait_for(lock, 2s, [&] { return shared_->finished; });
        lock.unlock();
        if (finished)
            thread_.join();
        else
            thread_.detach();
    }

    bool read(std::vector<std::int16_t>& pcm, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait_for(lock, timeout, [&] {
            return shared_->stopped || shared_->lost || !shared_->pending.empty();
        });
        if (shared_->stopped) return false;
        if (!shared_->pending.empty()) {
            pcm.insert(pcm.end(), shared_->pending.begin(), shared_->pending.end());
            shared_->pending.clear();
            return true;
        }
        return !shared_->lost;
    }

    std::string why() const override {
        std::lock_guard lock(shared_->mutex);
        return shared_->why;
    }

    void stop() override {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopped = true;
            shared_->changed.notify_all();
        }
        SetEvent(shared_->stop_event.get());
    }

  private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace

// ole32 comes by the delay-load helper, which any thread may run.
void prepare_output_capture() {}

SoundOpen open_output_capture() {
    auto shared = std::make_shared<Shared>();
    std::promise<std::string> opened;
    auto result = opened.get_future();
    std::thread thread(run, shared, std::move(opened));
    if (result.wait_for(open_within) != std::future_status::ready) {
        SetEvent(shared->stop_event.get());
        thread.detach();
        return {nullptr, "the sound system did not answer within 5 s"};
    }
    std::string error = result.get();
    if (!error.empty()) {
        thread.join();
        return {nullptr, error};
    }
    return {std::make_unique<WasapiCapture>(shared, std::move(thread)), {}};
}

}  // namespace platform
