// Saves configurations for tests/system/crash_safe_save.sh, which kills it.
//   save_loop render DIR   writes DIR/old.json and DIR/new.json, the two files saved below
//   save_loop loop PATH    saves the new and the old configuration in turn, forever;
//                          prints "ready" once the first pair is saved
//   save_loop once PATH    saves the new configuration once; exit 0 if written, else 1
//                          with the error on standard error
#include <cstdio>
#include <string>

#include "core/config_file.h"
#include "platform/platform.h"

namespace {

// Far bigger than a real one, so that writing it takes many instructions and a
// kill often lands inside; Chinese and escapes make it the common case in bytes.
Config new_config() {
    std::string path = R"(C:\程序\ffmpeg\bin\ffmpeg.exe)";
    while (path.size() < 64 * 1024) path += R"(\工具"目录")";
    return {"127.0.0.1", path, "屏幕"};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_loop render DIR | loop PATH | once PATH\n");
        return 2;
    }
    platform::prepare_process();
    const std::string mode = argv[1], target = argv[2];
    const Config old_config = Config::defaults();
    const Config fresh = new_config();
    if (mode == "render") {
        bool ok = platform::replace_file(target + "/old.json", render_config(old_config)) &&
                  platform::replace_file(target + "/new.json", render_config(fresh));
        return ok ? 0 : 1;
    }
    if (mode == "loop") {
        for (bool first = true;; first = false) {
            // Killed at random moments: only what is on disk counts.
            (void)save_config(fresh, target);
            (void)save_config(old_config, target);
            if (first) {
                std::puts("ready");
                std::fflush(stdout);
            }
        }
    }
    if (mode == "once") {
        if (auto error = save_config(fresh, target)) {
            std::fprintf(stderr, "%s\n", error->c_str());
            return 1;
        }
        return 0;
    }
    return 2;
}
