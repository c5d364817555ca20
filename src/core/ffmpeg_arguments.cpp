#include "core/ffmpeg_arguments.h"

#include <algorithm>
#include <cmath>

#include "core/addresses.h"
#include "core/ffmpeg_probe.h"

namespace {

// A ceiling on the push's rate, so that a video on the screen fits a room's
// network of 6 Mbit/s and up instead of queueing the room's picture behind it:
// 2 bits per pixel a second (4.1 Mbit/s at 1080p). Half a second of it buffered,
// a bit per pixel: a text slide's key frame, every second, then goes out whole,
// not blurred and refined again. Unknown, the desktop counts as the largest picture.
std::vector<std::string> rate_arguments(const std::optional<platform::DesktopRect>& desktop) {
    PictureSize picture{1920, 1080};
    if (desktop && desktop->width > 0 && desktop->height > 0)
        picture =
            scaled_size(desktop->width, desktop->height)
                .value_or(PictureSize{(desktop->width + 1) / 2 * 2, (desktop->height + 1) / 2 * 2});
    int kbit = picture.width * picture.height / 500;
    return {"-maxrate", std::to_string(kbit) + "k", "-bufsize", std::to_string(kbit / 2) + "k"};
}

}  // namespace

std::optional<PictureSize> scaled_size(int width, int height) {
    constexpr int max_width = 1920, max_height = 1080;
    if (width <= 0 || height <= 0 || (width <= max_width && height <= max_height))
        return std::nullopt;
    double factor =
        std::min(static_cast<double>(max_width) / width, static_cast<double>(max_height) / height);
    auto even = [factor](int side, int limit) {
        int scaled = 2 * static_cast<int>(std::lround(side * factor / 2));
        return std::clamp(scaled, 2, limit);
    };
    return PictureSize{even(width, max_width), even(height, max_height)};
}

std::vector<std::string> ffmpeg_arguments(const Config& config,
                                          const std::optional<platform::DesktopRect>& desktop,
                                          FrameOption frames, const std::string& session) {
    platform::ScreenGrab grab = platform::screen_grab();
    // The progress report to the window through standard output: frames sent tell
    // a push the room has had from one that never got going, and show a stuck one.
    // On standard error only the errors, which name the cause of a failure (the
    // server's RTSP status among them); a push that works writes nothing there.
    std::vector<std::string> args = {"-progress", "pipe:1", "-loglevel", "error"};
    // The sound comes as raw PCM on standard input, which the window writes (so
    // FFmpeg takes no keys from it), timed by its sample count from the first
    // byte FFmpeg reads; the picture by the clock from its first frame, taken
    // just before. The window keeps nothing back of the sound until that first
    // read and all of it after (push_sound), so both start together. Its format
    // is given: FFmpeg need not read a second of it first (the picture would
    // start that much later, and a push with no server end so late).
    if (config.push_sound) args.emplace_back("-nostdin");
    // With a second input FFmpeg reads each on a thread of its own, queueing up
    // to 8 of the picture's raw frames (8 MiB each at 1080p) while the encoder
    // is busy: one is enough, and a frame queued is only delay.
    if (config.push_sound)
        for (const char* arg : {"-thread_queue_size", "1"}) args.emplace_back(arg);
    for (const std::string& arg : {std::string("-f"), grab.format, std::string("-framerate"),
                                   std::string("30"), std::string("-i"), grab.input})
        args.push_back(arg);
    if (config.push_sound) {
        for (const std::string& arg :
             {std::string("-f"), std::string("s16le"), std::string("-ar"),
              std::to_string(platform::sound_rate), std::string("-ac"),
              std::to_string(platform::sound_channels), std::string("-probesize"),
              std::string("32"), std::string("-analyzeduration"), std::string("0"),
              std::string("-i"), std::string("pipe:0"), std::string("-map"), std::string("0:v"),
              std::string("-map"), std::string("1:a")})
            args.push_back(arg);
    }
    for (const char* arg : {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency"})
        args.emplace_back(arg);
    for (std::string& arg : rate_arguments(desktop)) args.push_back(std::move(arg));
    // Opus, which the room's WebRTC page plays; its low-delay mode and 10 ms
    // frames add the least time before the sound goes out.
    // The muxer holds each packet until the other stream has one as late, 10 s
    // at most: a sound that ends (the window closed, its pipe with it) would
    // hold the picture up that long. 0.1 s at most: the picture goes on alone.
    if (config.push_sound) {
        for (const char* arg : {"-c:a", "libopus", "-b:a", "128k", "-application", "lowdelay",
                                "-frame_duration", "10", "-max_interleave_delta", "100000"})
            args.emplace_back(arg);
    }
    // A desktop larger than 1080p is scaled down to it, as meeting-room receivers
    // and browsers take no more, and a slow PC could not encode more in time.
    // Anything else is padded to even sides, which 4:2:0 needs and an odd-sized
    // desktop lacks. Bilinear: a fraction of bicubic's cost, and text stays legible.
    std::optional<PictureSize> scaled =
        desktop ? scaled_size(desktop->width, desktop->height) : std::nullopt;
    args.emplace_back("-vf");
    args.push_back(scaled ? "scale=" + std::to_string(scaled->width) + ":" +
                                std::to_string(scaled->height) + ":flags=bilinear"
                          : "pad=ceil(iw/2)*2:ceil(ih/2)*2");
    // 4:2:0 so browsers can decode it. A key frame every second of time, whatever
    // the frame rate, so a viewer who joins late, or lost a packet, has a picture
    // again within a second.
    for (const char* arg : {"-pix_fmt", "yuv420p", "-force_key_frames", "expr:gte(t,n_forced*1)"})
        args.emplace_back(arg);
    // The server passes it on to whoever asks who publishes there: which window
    // and which click, so the latest click keeps the room.
    if (!session.empty()) {
        args.emplace_back("-metadata");
        args.push_back("title=" + session);
    }
    // Every grabbed frame passed on as it is: frames duplicated up to 30 a second
    // on a PC that grabs fewer would leave the encoder more than it can do, and
    // the room's picture falling further behind for as long as the push runs.
    for (std::string& arg : frame_option_arguments(frames)) args.push_back(std::move(arg));
    // The media rides the RTSP connection itself: networks that filter UDP would
    // otherwise swallow it while the handshake (and the port check) succeeds, and
    // a lost UDP packet damages the picture until the next key frame.
    for (const char* arg : {"-rtsp_transport", "tcp", "-f", "rtsp"}) args.emplace_back(arg);
    args.push_back(push_target(config));
    return args;
}
