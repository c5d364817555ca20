// tessaline-setup-check.exe: the per-user installer's check of its room presets.
// The installer is a 32-bit program and cannot load the 64-bit rule, so it runs
// this from its temporary folder before it installs anything:
//   tessaline-setup-check.exe REASON_FILE [--server=VALUE] [--stream=VALUE]
//                             [--user=VALUE] [--password] [--sound=VALUE]
//                             [--store=PATH]
// --password: the publishing password is the environment variable
// TESSALINE_PUBLISH_PASSWORD, which only this user's processes can read (a
// command line would show it to more). --store=PATH: once the values pass, the
// password is saved at PATH encrypted for this user (DPAPI), as the program's
// settings window saves it.
// Exit status 0: the values given are fine (and stored). 2: one is not, and
// REASON_FILE holds why, in Chinese (UTF-16LE, which the installer reads as it
// stands). 1: the command line, the file or the store failed.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/presets.h"
#include "platform/win32/dpapi.h"
#include "platform/win32/wide.h"

namespace {

using platform::win32::narrow;
using platform::win32::widen;

bool write_bytes(const wchar_t* path, const void* bytes, DWORD size) {
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes, size, &written, nullptr) && written == size;
    return CloseHandle(file) && ok;
}

bool write_reason(const wchar_t* path, const std::string& reason) {
    std::wstring text = widen(reason);
    return write_bytes(path, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

std::optional<std::string> password_from_environment() {
    const wchar_t* name = L"TESSALINE_PUBLISH_PASSWORD";
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::string();
    std::wstring value(size, L'\0');
    DWORD n = GetEnvironmentVariableW(name, value.data(), size);
    if (n >= size) return std::nullopt;
    value.resize(n);
    return narrow(value);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 1;
    std::optional<std::string> server, stream, user, password, sound;
    std::optional<std::wstring> store;
    for (int i = 2; i < argc; ++i) {
        std::wstring_view arg = argv[i];
        if (arg.starts_with(L"--server=")) {
            server = narrow(arg.substr(9));
        } else if (arg.starts_with(L"--stream=")) {
            stream = narrow(arg.substr(9));
        } else if (arg.starts_with(L"--user=")) {
            user = narrow(arg.substr(7));
        } else if (arg.starts_with(L"--sound=")) {
            sound = narrow(arg.substr(8));
        } else if (arg == L"--password") {
            password = password_from_environment();
            if (!password) return 1;
        } else if (arg.starts_with(L"--store=")) {
            store = std::wstring(arg.substr(8));
        } else {
            return 1;
        }
    }
    if (auto refusal = preset_refusal(server, stream, user, password, sound))
        return write_reason(argv[1], *refusal) ? 2 : 1;
    if (!store || !password || password->empty()) return 0;
    auto blob = platform::win32::protect(*password, platform::win32::ProtectScope::user);
    if (!blob) return 1;
    return write_bytes(store->c_str(), blob->data(), static_cast<DWORD>(blob->size())) ? 0 : 1;
}
