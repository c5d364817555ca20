// The endpoint's mix format turned into what the window hands FFmpeg (48 kHz,
// stereo, s16): shared mode gives the mix format as it is, and rather than rely
// on Windows' own conversion (AUTOCONVERTPCM, which not every system or Wine
// offers), the capture converts it itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::win32 {

struct MixFormat {
    int rate = 0;
    int channels = 0;
    int container_bits = 0;  // bytes per sample times 8
    int valid_bits = 0;      // of a PCM sample, left-aligned in its container
    bool is_float = false;
};

// Nothing where the capture cannot take the format.
std::optional<std::string> unsupported(const MixFormat& format);

// One stream's conversion: mono doubled, the first two channels of more (front
// left and right), float and 16/24/32-bit PCM to s16, any rate to 48 kHz by
// linear interpolation, carried on from one packet to the next.
class ToRoomFormat {
  public:
    explicit ToRoomFormat(const MixFormat& format) : format_(format) {}
    // Appends what `frames` frames of the format give at 48 kHz.
    void append(const std::uint8_t* data, std::size_t frames, std::vector<std::int16_t>& out);
    // The same for frames the system marks silent (their data need not be read).
    void append_silence(std::size_t frames, std::vector<std::int16_t>& out);

  private:
    void take(float left, float right, std::vector<std::int16_t>& out);

    MixFormat format_;
    float previous_[2] = {0, 0};
    double at_ = 0;  // where the next output frame lies after the previous input frame
};

}  // namespace platform::win32
