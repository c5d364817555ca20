#include "core/config_file.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/platform.h"

Config Config::defaults() {
    return {"192.168.1.100", R"(D:\Velorhaven\ffmpeg\bin\ffmpeg.exe)", "screen"};
}

namespace {

// Reads the document as a stream of events, so that what a DOM would hide (a
// member given twice) is seen, and values of ignored members are never stored.
class ConfigReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::optional<Config> result() const {
        if (failed_) return std::nullopt;
        if (top_ == Top::object && (seen_ & 0b111) == 0b111) return config_;
        if (top_ == Top::array && elements_ == 3) return config_;
        return std::nullopt;
    }

    bool null() override { return scalar(); }
    bool boolean(bool value) override {
        if (depth_ == 1 && top_ == Top::object && current_ == sound_member) {
            config_.push_sound = value;
            current_ = -1;
            return true;
        }
        return scalar();
    }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }

    bool string(string_t& value) override {
        if (depth_ == 0) return fail();
        if (depth_ > 1) return true;
        if (top_ == Top::array) {
            if (elements_ == 3) return fail();
            *fields()[elements_++] = value;
            return true;
        }
        if (current_ == sound_member) return fail();  // a boolean belongs there
        if (current_ >= 0) {
            *fields()[static_cast<std::size_t>(current_)] = value;
            current_ = -1;
        }
        return true;
    }

    bool start_object(std::size_t) override { return open(Top::object); }
    bool start_array(std::size_t) override { return open(Top::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        current_ = -1;
        // The user name and the sound switch are optional: a file without them is
        // as it always was.
        static constexpr std::array<std::string_view, 5> names{
            "server_ip", "ffmpeg_path", "stream_path", "publish_user", "push_sound"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (name == names[i]) {
                if (seen_ & (1u << i)) return fail();  // given twice
                seen_ |= 1u << i;
                current_ = static_cast<int>(i);
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail();
    }

  private:
    enum class Top { none, object, array };
    // The one member whose value is a boolean, after the four strings of fields().
    static constexpr int sound_member = 4;

    std::array<std::string*, 4> fields() {
        return {&config_.server_ip, &config_.ffmpeg_path, &config_.stream_path,
                &config_.publish_user};
    }
    bool fail() {
        failed_ = true;
        return false;
    }
    // A number, boolean or null: fine inside an ignored member, wrong anywhere else.
    bool scalar() {
        if (depth_ == 1 && (top_ == Top::array || current_ >= 0)) return fail();
        return depth_ > 0 || fail();
    }
    bool open(Top kind) {
        if (depth_ == 0) {
            top_ = kind;
        } else if (depth_ == 1 && (top_ == Top::array || current_ >= 0)) {
            return fail();  // a container where a string belongs
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    Config config_;
    Top top_ = Top::none;
    std::size_t depth_ = 0;
    std::size_t elements_ = 0;
    int current_ = -1;  // which field the value at depth 1 belongs to
    unsigned seen_ = 0;
    bool failed_ = false;
};

}  // namespace

std::optional<Config> parse_config(std::string_view text) {
    // The JSON library would skip a byte-order mark silently; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // It would also take a NUL byte for the end of the text and never see what follows;
    // JSON has no raw NUL anywhere, so one is always an error.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // Ill-formed UTF-8 it rejects by itself, in keys, in values and between them.
    ConfigReader reader;
    bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) return std::nullopt;
    return reader.result();
}

namespace {

// A JSON string as the file writes it: the quotation mark and reverse solidus
// escaped, the five control characters JSON names by letter so, the others as
// "\u00xx"; everything else, non-ASCII text included, as its bytes. The values
// are UTF-8 wherever they come from (the reader, the text fields, the presets).
void append_string(std::string& out, std::string_view value) {
    constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        constexpr std::string_view named = "\b\t\n\f\r\"\\";
        constexpr std::string_view letters = "btnfr\"\\";
        if (std::size_t at = named.find(ch); at != std::string_view::npos) {
            out += '\\';
            out += letters[at];
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    out += '"';
}

}  // namespace

// By hand rather than through the JSON library's writer, whose code would be
// most of what the file costs the Windows program in size.
std::string render_config(const Config& config) {
    std::string out = "{";
    const std::pair<std::string_view, const std::string*> members[] = {
        {"server_ip", &config.server_ip},
        {"ffmpeg_path", &config.ffmpeg_path},
        {"stream_path", &config.stream_path},
        {"publish_user", &config.publish_user},
    };
    for (const auto& [name, value] : members) {
        if (name == "publish_user" && value->empty()) continue;
        if (out.size() > 1) out += ',';
        out += "\n  \"";
        out += name;
        out += "\": ";
        append_string(out, *value);
    }
    // Only when off: a file with the sound on is byte for byte as before the switch.
    if (!config.push_sound) out += ",\n  \"push_sound\": false";
    return out += "\n}";
}

Config load_config(const std::string& path, const Config& fallback) {
    auto bytes = platform::read_file(path);
    if (!bytes) return fallback;
    return parse_config(*bytes).value_or(fallback);
}

std::optional<std::string> save_config(const Config& config, const std::string& path) {
    // --per-user where the system names no folder of the user's.
    if (path.empty()) return "找不到用户的设置文件夹";
    auto result = platform::replace_file(path, render_config(config));
    if (result) return std::nullopt;
    return std::move(result.error);
}

Config preset_config(const platform::MachinePreset& preset) {
    Config config = Config::defaults();
    if (!preset.server_ip.empty()) config.server_ip = preset.server_ip;
    if (!preset.ffmpeg_path.empty()) config.ffmpeg_path = preset.ffmpeg_path;
    if (!preset.stream_path.empty()) config.stream_path = preset.stream_path;
    config.publish_user = preset.publish_user;
    config.publish_password = preset.publish_password;
    config.push_sound = preset.push_sound;
    return config;
}

std::string secret_path(const std::string& config_path) {
    if (config_path.empty()) return {};
    // npos + 1 is 0: a bare name has no folder to keep.
    std::string path = config_path.substr(0, config_path.find_last_of("/\\") + 1);
    return path += secret_file_name;
}

Config load_config_with_password(const std::string& path, const Config& fallback) {
    Config config = load_config(path, fallback);
    // Without a file of the user's, the preset's password holds for this run.
    if (path.empty()) return config;
    config.publish_password = platform::load_secret(secret_path(path)).value_or(std::string());
    return config;
}

std::optional<std::string> save_password(const Config& config, const std::string& path) {
    if (path.empty()) return "找不到用户的设置文件夹";
    std::string where = secret_path(path);
    auto result = config.publish_password.empty()
                      ? platform::remove_secret(where)
                      : platform::save_secret(where, config.publish_password);
    if (result) return std::nullopt;
    return std::move(result.error);
}

ConfigSource per_user_source(const std::optional<std::string>& folder,
                             const platform::MachinePreset& preset) {
    ConfigSource source{"", preset_config(preset)};
    if (!folder || folder->empty()) return source;
    source.path = platform::join_path(*folder, config_file_name);
    // What fails here fails the first save again, which says so.
    if (!platform::make_folders(*folder)) return source;
    // Never over a file there, even one made since this looked.
    if (!platform::path_exists(source.path) &&
        platform::create_file(source.path, render_config(source.fallback)) &&
        !source.fallback.publish_password.empty())
        (void)save_password(source.fallback, source.path);  // seeded with the rest
    return source;
}
