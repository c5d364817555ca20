// The three settings and their file: config.json in the working directory, or
// with --per-user the user's own, seeded from the machine's preset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

struct Config {
    std::string server_ip;
    std::string ffmpeg_path;
    std::string stream_path;
    // What the room's server may ask a push for; both empty: none. The user name
    // is saved as an extra member, only when there is one; the password never
    // goes into the file (see secret_path).
    std::string publish_user{};
    std::string publish_password{};
    // Whether the push carries what the PC plays; saved as an extra last member,
    // only when off, so a file without it is as it always was.
    bool push_sound = true;

    static Config defaults();
    bool operator==(const Config&) const = default;
};

inline constexpr const char* config_file_name = "config.json";
inline constexpr const char* secret_file_name = "publish-password";

// The configuration read from `text`, or nothing when the text breaks any rule
// of the file format.
std::optional<Config> parse_config(std::string_view text);

// The file's bytes for `config`: the three values, the user name only when there
// is one and "push_sound": false only when the sound is off, so that without
// them the file is as it always was.
std::string render_config(const Config& config);

// config.json, or `fallback` (the defaults) whatever goes wrong. Never fails,
// never reports.
Config load_config(const std::string& path = config_file_name,
                   const Config& fallback = Config::defaults());

// Writes config.json, through a symbolic link to its target. Nothing on success;
// otherwise the system's text and code, and the old file is left whole.
[[nodiscard]] std::optional<std::string> save_config(const Config& config,
                                                     const std::string& path = config_file_name);

// The defaults, but for each value the machine's preset sets (not empty).
Config preset_config(const platform::MachinePreset& preset);

// Where the password of the configuration at `config_path` is kept: the file
// publish-password beside it, which only its user can read (on Windows it holds
// the password encrypted for that user).
std::string secret_path(const std::string& config_path);

// The configuration at `path` with its password from the secret store beside it.
Config load_config_with_password(const std::string& path, const Config& fallback);

// Keeps the password of `config` beside the configuration at `path`; an empty
// one removes what was kept. Nothing on success, otherwise the system's text.
[[nodiscard]] std::optional<std::string> save_password(const Config& config,
                                                       const std::string& path);

// Where the configuration is read and saved, and what stands in for a file that
// is missing or cannot be read.
struct ConfigSource {
    std::string path = config_file_name;
    Config fallback = Config::defaults();
};

// The user's own config.json in `folder`, the folder made where missing. Where no
// file is there yet, one is written from the preset; one there is never replaced,
// and the preset is only read. The preset also stands in for a file that cannot
// be read, as the defaults do for config.json in the working directory. Without
// a folder: the preset for this run, and a save that fails.
ConfigSource per_user_source(const std::optional<std::string>& folder,
                             const platform::MachinePreset& preset);
