// FFmpeg's command line for a push of the desktop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/config_file.h"
#include "platform/platform.h"

// The picture the room gets of a desktop larger than 1920x1080: scaled down to fit
// in it, its shape kept, its sides even. Nothing for a desktop that fits, which is
// pushed at its own size, padded to even sides.
struct PictureSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};
std::optional<PictureSize> scaled_size(int width, int height);

// FFmpeg's arguments for `config`, the push address last, for the desktop as read
// before the start (nothing if it could not be) and the FFmpeg's pass-through
// option; the push announces `session` as its session name, where one is given.
// With `config.push_sound` the push also carries the PC's sound, which FFmpeg
// reads as raw PCM from its standard input; without it the picture alone.
std::vector<std::string> ffmpeg_arguments(const Config& config,
                                          const std::optional<platform::DesktopRect>& desktop = {},
                                          FrameOption frames = FrameOption::none,
                                          const std::string& session = {});
