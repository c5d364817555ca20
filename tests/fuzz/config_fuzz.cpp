// Any bytes through the configuration reader. Either nothing is read (the
// program then runs on the defaults) or a configuration that saves and reads
// back to itself; the same bytes in a file load to the same configuration.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/config_file.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "config_fuzz: %s\n", what);
        std::abort();
    }
}

const std::string& scratch_file() {
    static const std::string path = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string dir = std::string(base) + "/config_fuzz.XXXXXX";
        require(mkdtemp(dir.data()) != nullptr, "no scratch directory");
        std::string file = dir + "/config.json";
        // One per fuzzing process; gone when it exits, whatever way it exits.
        static std::string cleanup = dir;
        std::atexit([] {
            std::remove((cleanup + "/config.json").c_str());
            rmdir(cleanup.c_str());
        });
        return file;
    }();
    return path;
}

// What an ordinary JSON reader finds for the three fields and the sound's switch, as a cross-check
// of every configuration that the event-driven reader accepts.
void check_against_document(std::string_view text, const Config& config) {
    require(text.find('\0') == std::string_view::npos, "accepted a NUL byte");
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    require(!doc.is_discarded(), "accepted text that is not JSON");
    if (doc.is_array()) {
        require(doc.size() == 3, "accepted an array of other than three");
        require(doc[0] == config.server_ip && doc[1] == config.ffmpeg_path &&
                    doc[2] == config.stream_path,
                "array elements read wrongly");
        return;
    }
    require(doc.is_object(), "accepted a scalar document");
    require(doc.value("server_ip", nlohmann::json()) == config.server_ip &&
                doc.value("ffmpeg_path", nlohmann::json()) == config.ffmpeg_path &&
                doc.value("stream_path", nlohmann::json()) == config.stream_path,
            "object members read wrongly");
    // The sound's switch: a boolean where given, on where not.
    auto sound = doc.find("push_sound");
    require(sound == doc.end() ? config.push_sound : *sound == config.push_sound,
            "push_sound read wrongly");
}

// The one rejection an ordinary reader can judge on its own: an array of three
// strings is always a configuration (but for a byte-order mark, which it skips,
// and a NUL byte, where it stops reading).
void check_rejection(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return;
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_array() && doc.size() == 3 && doc[0].is_string() && doc[1].is_string() &&
        doc[2].is_string())
        require(false, "rejected an array of three strings");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<Config> config = parse_config(text);

    {
        std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        require(out.good(), "scratch file not written");
    }
    Config loaded = load_config(scratch_file());

    if (!config) {
        require(loaded == Config::defaults(), "a rejected file did not load the defaults");
        check_rejection(text);
        return 0;
    }
    require(loaded == *config, "the file loaded differently from the text");
    check_against_document(text, *config);

    std::string saved = render_config(*config);
    std::optional<Config> again = parse_config(saved);
    require(again.has_value(), "a saved configuration does not read back");
    require(*again == *config, "a saved configuration reads back changed");
    require(render_config(*again) == saved, "saving is not stable");
    return 0;
}
