#include "core/log_line.h"

#include <utility>

#include "core/credentials.h"

LogLine& LogLine::operator=(std::string line) {
    line_ = redacted(line, password_);
    if (echo_) echo_(line_);
    return *this;
}
