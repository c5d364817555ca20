// The machine's preset and the user's own settings folder on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace platform {

MachinePreset machine_preset_at(const std::string& where) {
    MachinePreset preset;
    // Every user's FFmpeg may come from here: a file someone else could write is
    // no preset of the machine's.
    int fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return preset;
    struct stat st {};
    bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                   (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    std::string text;
    char buffer[4096];
    for (ssize_t n; trusted && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (!trusted) return preset;
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return preset;
    auto take = [&doc](const char* name, std::string& out) {
        auto member = doc.find(name);
        if (member != doc.end() && member->is_string()) out = member->get<std::string>();
    };
    take("server_ip", preset.server_ip);
    take("stream_path", preset.stream_path);
    take("ffmpeg_path", preset.ffmpeg_path);
    take("publish_user", preset.publish_user);
    if (auto sound = doc.find("push_sound"); sound != doc.end() && sound->is_boolean())
        preset.push_sound = sound->get<bool>();
    return preset;
}

MachinePreset machine_preset() {
    return machine_preset_at("/etc/tessaline/preset.json");
}

std::optional<std::string> user_settings_folder() {
    // As the XDG base directories say: a relative value is to be ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return join_path(config, "tessaline");
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return join_path(join_path(home, ".config"), "tessaline");
    return std::nullopt;
}

}  // namespace platform
