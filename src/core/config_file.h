// The three settings and their file, config.json in the working directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct Config {
    std::string server_ip;
    std::string ffmpeg_path;
    std::string stream_path;

    static Config defaults();
    bool operator==(const Config&) const = default;
};

inline constexpr const char* config_file_name = "config.json";

// The configuration read from `text`, or nothing when the text breaks any rule
// of the file format.
std::optional<Config> parse_config(std::string_view text);

// The file's bytes for `config`.
std::string render_config(const Config& config);

// config.json, or the defaults whatever goes wrong. Never fails, never reports.
Config load_config(const std::string& path = config_file_name);

// Writes config.json, through a symbolic link to its target. Nothing on success;
// otherwise the system's text and code, and the old file is left whole.
[[nodiscard]] std::optional<std::string> save_config(const Config& config,
                                                     const std::string& path = config_file_name);
