#include "core/log_line.h"

#include <ostream>

LogLine& LogLine::operator=(std::string line) {
    line_ = std::move(line);
    if (echo_) echo_(line_);
    return *this;
}

std::ostream& operator<<(std::ostream& out, const LogLine& log) {
    return out << log.line_;
}
