// The user's secret on Windows: a file holding it encrypted for this user.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/dpapi.h"
#include "platform/win32/wide.h"

namespace platform {

std::optional<std::string> load_secret(const std::string& path) {
    auto blob = read_file(path);
    if (!blob) return std::nullopt;
    auto secret = win32::unprotect(*blob);
    // A missing file, a blob that cannot be decrypted and an empty secret all look the same to the
    // caller.
    if (!secret || secret->empty()) return std::nullopt;
    return secret;
}

WriteResult save_secret(const std::string& path, std::string_view secret) {
    // Encrypted before the file is touched, so a failure here leaves the stored secret as it was.
    auto blob = win32::protect(secret, win32::ProtectScope::user);
    if (!blob) return {false, win32::error_text(GetLastError())};
    return replace_file(path, *blob);
}

WriteResult remove_secret(const std::string& path) {
    if (!DeleteFileW(win32::widen(path).c_str())) {
        DWORD error = GetLastError();
        // Nothing there to delete counts as success, so removing twice is fine; other errors, such
        // as access denied, are reported.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return {false, win32::error_text(error)};
    }
    return {true, {}};
}

}  // namespace platform
