// The push's FFmpeg and its watchers: its end, its progress report, a stall, the
// desktop it grabs. They report on the channel; the intake decides (push_step).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/config_file.h"
#include "core/ffmpeg_probe.h"
#include "core/push_sound.h"
#include "core/push_step.h"
#include "core/room_check.h"
#include "platform/platform.h"

struct PushProgress;

// What the actions change; the window shows it.
struct StreamState : PushStatus {
    // The FFmpeg of the latest start, shared with the watcher that waits for it.
    std::shared_ptr<platform::Child> child;
    // The current push's desktop watch, stopped with the push.
    std::shared_ptr<platform::DesktopReader> watch;
    // What the latest FFmpeg reports sending, shared with its reader and stall watch.
    std::shared_ptr<PushProgress> progress;
    // The current FFmpeg's sound worker, stopped with the push; and what the line
    // says of its sound (empty while the room hears it, or there is none to hear).
    std::shared_ptr<SoundFeed> sound;
    std::string sound_note;
    // What the current push was started with: a push restarted for a new desktop
    // keeps its address.
    Config pushed;

    // How FFmpeg is started, and where the desktop is read from, and how long a
    // new one must stay to count.
    std::function<platform::SpawnResult(const std::string&, const std::vector<std::string>&,
                                        platform::ChildOutput, platform::ChildOutput,
                                        platform::ChildInput)>
        spawn = platform::spawn;
    // Where the sound is captured, and how its worker paces it.
    std::function<platform::SoundOpen()> open_sound = platform::open_output_capture;
    SoundTiming sound_timing;
    std::function<std::unique_ptr<platform::DesktopReader>()> open_desktop =
        platform::desktop_reader;
    std::chrono::milliseconds desktop_settle{50};
    // How long a running FFmpeg may report no new frame before it counts as stuck.
    std::chrono::milliseconds stall_after{10'000};
    // What each configured FFmpeg knows, asked before a click needs it.
    FrameOptions frame_options;
    // This window, and its presenter's latest click, as each push tells the server.
    PushClaim claim{new_window_id(), 0};
    // How the server is asked who publishes on the push's path (off the GUI thread).
    std::function<RoomHolder(const Config&, const PushClaim&)> ask_room =
        [](const Config& config, const PushClaim& mine) { return check_room(config, mine); };
};

// Starts FFmpeg for `config` with the watchers of its end, its progress and the
// desktop, as the next stream; the system's error text when it could not be started.
// The phase is the caller's.
std::optional<std::string> launch_push(StreamState& state, const Config& config, const Sender& tx);

// Ends this window's own push, and its watchers, leaving the kill tool out.
void end_push(StreamState& state);

// The frame count of one line of FFmpeg's progress report ("frame=123").
std::optional<std::int64_t> progress_frames(std::string_view line);
