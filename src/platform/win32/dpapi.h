// Windows' data protection (DPAPI) for the publishing password: encrypted for
// this user, or for the machine, where every user's program can decrypt it.
// crypt32.dll is no KnownDLL: it is loaded at the first use, from the system
// folder only, so neither the program nor the installers' helpers import it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

enum class ProtectScope { user, machine };

// `secret` encrypted; nothing when the system cannot.
std::optional<std::string> protect(std::string_view secret, ProtectScope scope);

// The secret of a blob `protect` made; nothing when it is not one or cannot be
// decrypted here.
std::optional<std::string> unprotect(std::string_view blob);

}  // namespace platform::win32
