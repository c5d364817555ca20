// The window's one log line. Every line it is given is also told to its echo (the
// support log on standard error), so no place that sets the line can miss it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

class LogLine {
  public:
    using Echo = void (*)(std::string_view line);

    LogLine() = default;
    LogLine& operator=(std::string line);
    LogLine& operator=(std::string_view line) { return *this = std::string(line); }
    LogLine& operator=(const char* line) { return *this = std::string(line); }

    // From now on every new line also goes to `echo`; none by default.
    void echo_to(Echo echo) { echo_ = echo; }
    // From now on `password` is taken out of every new line, shown or echoed
    // (credentials.h: redacted); the password of any address always is.
    void hide(std::string password) { password_ = std::move(password); }

    const std::string& str() const { return line_; }
    operator const std::string&() const { return line_; }
    operator std::string_view() const { return line_; }
    bool starts_with(std::string_view part) const { return line_.starts_with(part); }
    bool ends_with(std::string_view part) const { return line_.ends_with(part); }
    bool empty() const { return line_.empty(); }

    friend bool operator==(const LogLine& a, const LogLine& b) { return a.line_ == b.line_; }
    friend bool operator==(const LogLine& a, std::string_view b) { return a.line_ == b; }
    // Written to a stream as its text; a template, so the program, which prints
    // none, carries no stream code for it.
    template <class Stream>
    requires requires(Stream& out, const std::string& text) { out << text; }
    friend Stream& operator<<(Stream& out, const LogLine& log) {
        out << log.line_;
        return out;
    }

  private:
    std::string line_;
    Echo echo_ = nullptr;
    std::string password_;
};
