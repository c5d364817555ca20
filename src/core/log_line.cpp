#include "core/log_line.h"

#include <utility>

LogLine& LogLine::operator=(std::string line) {
    line_ = std::move(line);
    if (echo_) echo_(line_);
    return *this;
}
