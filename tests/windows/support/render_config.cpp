// Writes to standard output the config.json the settings window would save for
// the program's defaults with the fields given replaced, byte for byte:
//   render_config.exe [SERVER [FFMPEG [STREAM [SOUND]]]]   ("-" keeps that default;
//   SOUND 0 switches the sound off)
// What the packages' config.json files are compared with.
#include <windows.h>

#include <string>

#include "core/config_file.h"

namespace {

std::string narrow(const wchar_t* s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Config config = Config::defaults();
    std::string* fields[] = {&config.server_ip, &config.ffmpeg_path, &config.stream_path};
    for (int i = 1; i < argc && i <= 3; ++i) {
        if (std::wstring(argv[i]) != L"-") *fields[i - 1] = narrow(argv[i]);
    }
    if (argc > 4 && std::wstring(argv[4]) == L"0") config.push_sound = false;
    std::string text = render_config(config);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
    return written == text.size() ? 0 : 1;
}
