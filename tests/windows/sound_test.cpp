// The Windows capture of what the PC plays: the mix format's conversion, and under
// Wine, with a PulseAudio of the test's own (tests/windows/wine/sound_capture.sh),
// the capture itself. SOUND_TEST says which world it runs in: "tone" (440 Hz at
// 0.5 of full scale plays), "vanish" (the tone plays, then PulseAudio goes away),
// "none" (no PulseAudio at all), "switch" (a second output playing 660 Hz, and
// the default moved to it); unset, only the conversion runs.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <initguid.h>
//
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/sound_format.h"

using namespace std::chrono_literals;
using platform::win32::MixFormat;
using platform::win32::ToRoomFormat;

namespace {

constexpr double pi = 3.14159265358979323846;

template <class T>
void put(std::vector<std::uint8_t>& bytes, T value, int size = sizeof(T)) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + size);  // little-endian: the low bytes
}

// Frequency by rising zero crossings, and RMS as a share of full scale, of one channel.
struct Tone {
    double hz = 0;
    double rms = 0;
};
Tone measure(const std::vector<std::int16_t>& pcm, int channel) {
    std::size_t frames = pcm.size() / 2;
    double sum = 0;
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        double v = pcm[2 * i + channel] / 32768.0;
        sum += v * v;
        if (i > 0 && pcm[2 * (i - 1) + channel] < 0 && pcm[2 * i + channel] >= 0) {
            if (crossings++ == 0) first = i;
            last = i;
        }
    }
    Tone tone;
    if (crossings > 1)
        tone.hz = double(crossings - 1) * platform::sound_rate / double(last - first);
    if (frames) tone.rms = std::sqrt(sum / double(frames));
    return tone;
}

// User and kernel time of this process so far.
double cpu_seconds() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto seconds = [](FILETIME t) {
        return double((std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

std::string world() {
    const char* value = std::getenv("SOUND_TEST");
    return value ? value : "";
}

}  // namespace

// Each format's samples for left 0.5 and right -0.25 of full scale (and, where the
// format can hold it, a third channel that must be dropped) come out as s16.
TEST(Win32SoundFormat, EachMixFormatGivesStereoS16) {
    struct Case {
        const char* name;
        MixFormat format;
        std::vector<std::uint8_t> frame;
        std::int16_t left, right;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, MixFormat f, auto encode, std::int16_t l, std::int16_t r) {
        std::vector<std::uint8_t> frame;
        encode(frame);
        cases.push_back({name, f, frame, l, r});
    };
    add(
        "float stereo", {48000, 2, 32, 32, true}, [](auto& b) { put(b, 0.5f), put(b, -0.25f); },
        16384, -8192);
    add(
        "float beyond full scale", {48000, 2, 32, 32, true},
        [](auto& b) { put(b, 1.5f), put(b, -1.5f); }, 32767, -32768);
    add(
        "double", {48000, 2, 64, 64, true}, [](auto& b) { put(b, 0.5), put(b, -0.25); }, 16384,
        -8192);
    add(
        "float mono, doubled", {48000, 1, 32, 32, true}, [](auto& b) { put(b, -0.25f); }, -8192,
        -8192);
    add(
        "float 5.1, front pair", {48000, 6, 32, 32, true},
        [](auto& b) {
            for (float v : {0.5f, -0.25f, 0.9f, 0.9f, 0.9f, 0.9f}) put(b, v);
        },
        16384, -8192);
    add(
        "16-bit", {48000, 2, 16, 16, false},
        [](auto& b) { put<std::int16_t>(b, 12345), put<std::int16_t>(b, -32768); }, 12345, -32768);
    add(
        "24-bit packed", {48000, 2, 24, 24, false},
        [](auto& b) { put<std::int32_t>(b, 0x400000, 3), put<std::int32_t>(b, -0x200000, 3); },
        16384, -8192);
    add(
        "24 valid bits in 32", {48000, 2, 32, 24, false},
        [](auto& b) { put<std::int32_t>(b, 0x40000000), put<std::int32_t>(b, -0x20000000); }, 16384,
        -8192);
    add(
        "32-bit, rounded", {48000, 2, 32, 32, false},
        [](auto& b) { put<std::int32_t>(b, 0x4000C000), put<std::int32_t>(b, -0x20004000); }, 16385,
        -8192);
    add(
        "8-bit unsigned", {48000, 2, 8, 8, false},
        [](auto& b) { b.push_back(192), b.push_back(96); }, 16384, -8192);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(platform::win32::unsupported(c.format));
        ToRoomFormat convert(c.format);
        std::vector<std::int16_t> out{7, 7};
        // Two frames in one call: each frame's own size is stepped over.
        std::vector<std::uint8_t> two = c.frame;
        two.insert(two.end(), c.frame.begin(), c.frame.end());
        convert.append(two.data(), 2, out);
        EXPECT_EQ(out, (std::vector<std::int16_t>{7, 7, c.left, c.right, c.left, c.right}));
        convert.append_silence(3, out);
        EXPECT_EQ(out.size(), 12u);
        EXPECT_EQ(out.back(), 0);
    }
}

TEST(Win32SoundFormat, RefusesWhatItCannotRead) {
    for (MixFormat f : {MixFormat{48000, 2, 12, 12, false}, MixFormat{48000, 2, 16, 16, true},
                        MixFormat{48000, 0, 16, 16, false}, MixFormat{0, 2, 16, 16, false}}) {
        auto why = platform::win32::unsupported(f);
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(std::to_string(f.container_bits) + "-bit"), std::string::npos) << *why;
    }
}

// Another rate is brought to 48 kHz: as many frames as the time they last, the
// tone's pitch and level kept, and the same whether it comes in one piece or in
// WASAPI's 10 ms packets.
TEST(Win32SoundFormat, ResamplesToFortyEightKilohertz) {
    for (int rate : {44100, 96000, 32000}) {
        SCOPED_TRACE(rate);
        MixFormat f{rate, 2, 32, 32, true};
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < rate; ++i) {
            auto v = static_cast<float>(0.5 * std::sin(2 * pi * 1000.0 * i / rate));
            put(bytes, v), put(bytes, -v);
        }
        std::vector<std::int16_t> whole, packets;
        ToRoomFormat(f).append(bytes.data(), rate, whole);
        ToRoomFormat in_packets(f);
        int packet = rate / 100;
        for (int at = 0; at < rate; at += packet)
            in_packets.append(bytes.data() + at * 8, packet, packets);
        EXPECT_EQ(packets, whole);
        EXPECT_NEAR(double(whole.size()) / 2, 48000, 1);
        for (int channel : {0, 1}) {
            Tone tone = measure(whole, channel);
            EXPECT_NEAR(tone.hz, 1000, 1);
            EXPECT_NEAR(tone.rms, 0.5 / std::sqrt(2.0), 0.005);
        }
        // The right channel stays the left's opposite: the channels are not swapped or mixed.
        EXPECT_EQ(whole[2000], -whole[2001]);
    }
}

// What plays comes back: through the loopback where there is one, else (Wine) the
// "Monitor of" capture endpoint.
TEST(Win32Sound, CapturesWhatPlays) {
    if (world() != "tone")
        GTEST_SKIP() << "needs SOUND_TEST=tone (tests/windows/wine/sound_capture.sh)";
    auto opened = platform::open_output_capture();
    ASSERT_TRUE(opened.capture) << opened.error;
    using Clock = std::chrono::steady_clock;
    std::vector<std::int16_t> pcm;
    // Wine's capture delivers its first packet about a second after the start.
    auto start = Clock::now();
    while (pcm.empty() && Clock::now() - start < 5s)
        ASSERT_TRUE(opened.capture->read(pcm, 100ms)) << opened.capture->why();
    ASSERT_FALSE(pcm.empty()) << "nothing in 5 s";
    std::printf("first sound after %.2f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    pcm.clear();
    auto busy = cpu_seconds();
    auto first = Clock::now();
    constexpr std::size_t two_seconds = 2u * platform::sound_rate * 2;
    while (pcm.size() < two_seconds && Clock::now() - first < 10s)
        ASSERT_TRUE(opened.capture->read(pcm, 100ms)) << opened.capture->why();
    ASSERT_GE(pcm.size(), two_seconds);
    // As much as the time it took: nothing lost or given twice.
    double seconds = std::chrono::duration<double>(Clock::now() - first).count();
    std::printf("the capture's process used %.1f %% of a core\n",
                (cpu_seconds() - busy) / seconds * 100);
    EXPECT_NEAR(double(pcm.size()) / 2 / platform::sound_rate, seconds, 0.1);
    // No gap: every 10 ms carries the tone (a map of the silent ones otherwise).
    std::string gaps;
    for (std::size_t at = 0; at + 960 <= pcm.size(); at += 960) {
        std::vector<std::int16_t> block(pcm.begin() + std::ptrdiff_t(at),
                                        pcm.begin() + std::ptrdiff_t(at + 960));
        gaps += measure(block, 0).rms < 0.1 ? '_' : '#';
    }
    EXPECT_EQ(gaps.find('_'), std::string::npos) << gaps;
    for (int channel : {0, 1}) {
        Tone tone = measure(pcm, channel);
        EXPECT_NEAR(tone.hz, 440, 3) << "channel " << channel;
        EXPECT_NEAR(tone.rms, 0.3536, 0.03) << "channel " << channel;
    }
    // stop wakes a read that waits, and every later one.
    auto waiting = std::async(std::launch::async, [&] {
        std::vector<std::int16_t> more;
        bool went_on = true;
        for (int i = 0; i < 100 && went_on; ++i) went_on = opened.capture->read(more, 10s);
        return went_on;
    });
    std::this_thread::sleep_for(100ms);
    opened.capture->stop();
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    std::vector<std::int16_t> after;
    EXPECT_FALSE(opened.capture->read(after, 10s));
}

// The sound system going away ends the capture with a reason, after a bounded
// retry, never a read that hangs.
TEST(Win32Sound, ADeviceThatGoesAwayEndsTheCapture) {
    if (world() != "vanish")
        GTEST_SKIP() << "needs SOUND_TEST=vanish (tests/windows/wine/sound_capture.sh)";
    auto opened = platform::open_output_capture();
    ASSERT_TRUE(opened.capture) << opened.error;
    // The script takes PulseAudio away once this file is there.
    std::FILE* ready = std::fopen(std::getenv("SOUND_READY"), "w");
    ASSERT_TRUE(ready);
    std::fclose(ready);
    std::vector<std::int16_t> pcm;
    auto start = std::chrono::steady_clock::now();
    bool going = true;
    while (going && std::chrono::steady_clock::now() - start < 20s)
        going = opened.capture->read(pcm, 1s);
    EXPECT_FALSE(going) << "still capturing after 20 s";
    EXPECT_FALSE(opened.capture->why().empty());
    std::printf("ended after %.1f s: %s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                opened.capture->why().c_str());
}

// Nothing to capture: a null capture and why, soon.
TEST(Win32Sound, NoSoundSystemGivesNoCaptureAndWhy) {
    if (world() != "none")
        GTEST_SKIP() << "needs SOUND_TEST=none (tests/windows/wine/sound_capture.sh)";
    auto start = std::chrono::steady_clock::now();
    auto opened = platform::open_output_capture();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_FALSE(opened.capture);
    EXPECT_FALSE(opened.error.empty());
    std::printf("no capture: %s\n", opened.error.c_str());
}

namespace {

// Wine's render endpoint of that friendly name, by its id.
std::wstring render_id_named(const wchar_t* wanted) {
    std::wstring found;
    IMMDeviceEnumerator* devices = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices))))
        return found;
    IMMDeviceCollection* all = nullptr;
    UINT count = 0;
    if (SUCCEEDED(devices->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &all))) {
        all->GetCount(&count);
        for (UINT i = 0; i < count && found.empty(); ++i) {
            IMMDevice* device = nullptr;
            if (FAILED(all->Item(i, &device))) continue;
            IPropertyStore* store = nullptr;
            PROPVARIANT name;
            PropVariantInit(&name);
            if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store))) {
                if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &name)) &&
                    name.vt == VT_LPWSTR && std::wstring(name.pwszVal) == wanted) {
                    wchar_t* id = nullptr;
                    if (SUCCEEDED(device->GetId(&id))) found = id;
                    CoTaskMemFree(id);
                }
                PropVariantClear(&name);
                store->Release();
            }
            device->Release();
        }
        all->Release();
    }
    devices->Release();
    return found;
}

// Wine's choice of default output (what winecfg sets), read at each ask.
void set_default_output(const std::wstring& id) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers\\winepulse.drv", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (id.empty())
        RegDeleteValueW(key, L"DefaultOutput");
    else
        RegSetValueExW(key, L"DefaultOutput", 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                       static_cast<DWORD>((id.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

}  // namespace

// The capture follows the default output: 440 Hz plays on "Null Output", 660 Hz
// on "Other"; the default moved from one to the other, the other's tone comes
// within 2 s, taken from the mirror named after the output.
TEST(Win32Sound, FollowsTheDefaultOutput) {
    if (world() != "switch")
        GTEST_SKIP() << "needs SOUND_TEST=switch (tests/windows/wine/sound_capture.sh)";
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    std::wstring first = render_id_named(L"Null Output"), second = render_id_named(L"Other");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    set_default_output(first);
    auto opened = platform::open_output_capture();
    ASSERT_TRUE(opened.capture) << opened.error;
    using Clock = std::chrono::steady_clock;
    // The tone of the last 100 ms, once there are 100 ms more.
    std::vector<std::int16_t> pcm;
    auto next_tone = [&](Clock::time_point until) {
        pcm.clear();
        while (pcm.size() < 2u * platform::sound_rate / 10 && Clock::now() < until)
            if (!opened.capture->read(pcm, 100ms)) return -1.0;
        return measure(pcm, 0).hz;
    };
    auto start = Clock::now();
    double hz = 0;
    while (std::abs(hz - 440) > 10 && Clock::now() - start < 5s) hz = next_tone(start + 5s);
    ASSERT_NEAR(hz, 440, 10) << "the first output's tone";
    set_default_output(second);
    auto moved = Clock::now();
    while (std::abs(hz - 660) > 10 && Clock::now() - moved < 5s) hz = next_tone(moved + 5s);
    double took = std::chrono::duration<double>(Clock::now() - moved).count();
    set_default_output({});
    ASSERT_NEAR(hz, 660, 10) << "the second output's tone";
    std::printf("followed the default output in %.2f s\n", took);
    EXPECT_LE(took, 2.0);
}
