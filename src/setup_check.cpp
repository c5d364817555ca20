// tessaline-setup-check.exe: the per-user installer's check of its room presets.
// The installer is a 32-bit program and cannot load the 64-bit rule, so it runs
// this from its temporary folder before it installs anything:
//   tessaline-setup-check.exe REASON_FILE [--server=VALUE] [--stream=VALUE]
// Exit status 0: the values given are fine. 2: one is not, and REASON_FILE holds
// why, in Chinese (UTF-16LE, which the installer reads as it stands).
// 1: the command line or the file failed.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/presets.h"
#include "platform/win32/wide.h"

namespace {

using platform::win32::narrow;
using platform::win32::widen;

bool write_reason(const wchar_t* path, const std::string& reason) {
    std::wstring text = widen(reason);
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), size, &written, nullptr) && written == size;
    return CloseHandle(file) && ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 1;
    std::optional<std::string> server, stream;
    for (int i = 2; i < argc; ++i) {
        std::wstring_view arg = argv[i];
        if (arg.starts_with(L"--server="))
            server = narrow(arg.substr(9));
        else if (arg.starts_with(L"--stream="))
            stream = narrow(arg.substr(9));
        else
            return 1;
    }
    auto refusal = preset_refusal(server, stream);
    if (!refusal) return 0;
    return write_reason(argv[1], *refusal) ? 2 : 1;
}
