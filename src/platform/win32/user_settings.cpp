// The machine's preset and the user's own settings folder on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/dpapi.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::error_text;
using win32::narrow;
using win32::widen;

namespace {

// A REG_SZ value of `key`; empty when it is missing or of another type.
std::string string_value(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    // The data need not end in a terminating zero: room for one, and cut at the first.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &read) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    value.resize(std::min<std::size_t>(read / sizeof(wchar_t), value.size()));
    if (auto zero = value.find(L'\0'); zero != std::wstring::npos) value.resize(zero);
    return narrow(value);
}

// A REG_BINARY value of `key`; empty when it is missing or of another type.
std::string binary_value(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_BINARY)
        return {};
    std::string value(size, '\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY)
        return {};
    value.resize(size);
    return value;
}

}  // namespace

MachinePreset machine_preset_at(const std::string& where) {
    MachinePreset preset;
    HKEY key = nullptr;
    // The 64-bit view whatever this program is built as: the machine-wide package
    // writes that one.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(where).c_str(), 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return preset;
    preset.server_ip = string_value(key, L"server_ip");
    preset.stream_path = string_value(key, L"stream_path");
    preset.ffmpeg_path = string_value(key, L"ffmpeg_path");
    preset.publish_user = string_value(key, L"publish_user");
    // The package writes SOUND as given: "0" is off, "1" (or nothing) the default.
    preset.push_sound = string_value(key, L"push_sound") != "0";
    preset.publish_password =
        win32::unprotect(binary_value(key, L"publish_password")).value_or(std::string());
    RegCloseKey(key);
    return preset;
}

MachinePreset machine_preset() {
    return machine_preset_at("SOFTWARE\\Tessaline");
}

std::optional<std::string> user_settings_folder() {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        return std::nullopt;
    return join_path(narrow(folder), "Tessaline");
}

WriteResult make_folders(const std::string& path) {
    std::wstring wide = widen(path);
    // The shell's call takes only a full path.
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {false, error_text(GetLastError())};
    std::wstring full(size, L'\0');
    DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (n == 0 || n >= size) return {false, error_text(GetLastError())};
    full.resize(n);
    int status = SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
    if (status != ERROR_SUCCESS && status != ERROR_ALREADY_EXISTS)
        return {false, error_text(static_cast<DWORD>(status))};
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {false, error_text(GetLastError())};
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {false, error_text(ERROR_DIRECTORY)};
    return {true, {}};
}

std::string join_path(const std::string& folder, std::string_view name) {
    if (folder.empty() || folder.ends_with('\\') || folder.ends_with('/'))
        return folder + std::string(name);
    return folder + "\\" + std::string(name);
}

}  // namespace platform
