// An error number as the program shows it, the same for every system call.
#pragma once

#include <cstring>
#include <string>

namespace platform::posix {

inline std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace platform::posix
