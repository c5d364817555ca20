// UTF-8 <-> UTF-16 at the Windows boundary, and the system's error texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for `code` as UTF-8, then " (os error N)".
std::string error_text(DWORD code);

}  // namespace platform::win32
