// Starting FFmpeg and running the kill tool on Windows.
#include <windows.h>

#include <optional>
#include <thread>

#include "platform/platform.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::error_text;
using win32::widen;
using OwnedHandle = win32::Handle;

// One argument as the C runtime's parser (and CommandLineToArgvW) reads it back:
// quoted when empty or holding blanks or quotes; backslashes doubled only where
// a quote follows them, the closing quote included.
void append_argument(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The program name is read by other rules (no escapes, up to the closing quote);
// a Windows path holds no quote, so quoting it whole is always right.
std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& arg : args) {
        line += L' ';
        append_argument(line, widen(arg));
    }
    return line;
}

OwnedHandle open_null(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return OwnedHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr));
}

// Our own standard input as an inheritable handle, if we have one at all.
OwnedHandle inheritable_stdin() {
    HANDLE own = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return OwnedHandle();
    return OwnedHandle(copy);
}

// A pipe whose read end is ours alone: only the child's end is inherited, so the
// reader sees the end when the child ends.
struct Pipe {
    OwnedHandle read;
    OwnedHandle write;
};
std::optional<Pipe> child_pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return std::nullopt;
    Pipe pipe{OwnedHandle(read_end), OwnedHandle(write_end)};
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

// A broken pipe is the child's end, as end of file is.
std::size_t read_pipe(const OwnedHandle& pipe, char* buffer, std::size_t size) {
    DWORD n = 0;
    if (!pipe.valid() || !ReadFile(pipe.get(), buffer, static_cast<DWORD>(size), &n, nullptr))
        return 0;
    return n;
}

// The child's standard input: its read end alone inherited, ours not, so the
// child sees the end when we close ours, and our writes fail once it ended.
// Non-blocking (PIPE_NOWAIT), so a write takes what fits and returns at once.
std::optional<Pipe> input_pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    // Small, so what waits in it is little time (4 KiB: 21 ms of the sound).
    if (!CreatePipe(&read_end, &write_end, &inherit, 4096)) return std::nullopt;
    Pipe pipe{OwnedHandle(read_end), OwnedHandle(write_end)};
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    SetNamedPipeHandleState(write_end, &mode, nullptr, nullptr);
    return pipe;
}

class WindowsChild : public Child {
  public:
    WindowsChild(HANDLE process, HANDLE output, HANDLE error, HANDLE input)
        : process_(process), output_(output), error_(error), input_(input) {}
    int wait() override {
        DWORD code = 0;
        if (WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process_.get(), &code))
            return -1;
        return static_cast<int>(code);
    }
    // The handle stays open until this object goes, so it never names another process.
    bool terminate(std::chrono::milliseconds timeout) override {
        TerminateProcess(process_.get(), 1);
        return WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) ==
               WAIT_OBJECT_0;
    }
    std::size_t read_output(char* buffer, std::size_t size) override {
        return read_pipe(output_, buffer, size);
    }
    std::size_t read_error(char* buffer, std::size_t size) override {
        return read_pipe(error_, buffer, size);
    }
    // A full non-blocking pipe takes nothing: then look again every millisecond
    // within the bound. A broken pipe (ERROR_NO_DATA, ERROR_BROKEN_PIPE) is its end.
    std::optional<std::size_t> write_input(const char* data, std::size_t size,
                                           std::chrono::milliseconds timeout) override {
        if (!input_.valid()) return std::nullopt;
        ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
        for (;;) {
            DWORD n = 0;
            if (!WriteFile(input_.get(), data, static_cast<DWORD>(size), &n, nullptr))
                return std::nullopt;
            if (n > 0 || size == 0) return n;
            if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return std::nullopt;
            if (GetTickCount64() >= deadline) return 0;
            Sleep(1);
        }
    }
    void close_input() override { input_.reset(); }

  private:
    OwnedHandle process_;
    OwnedHandle output_;  // read end of the child's standard output, if piped
    OwnedHandle error_;   // and of its standard error
    OwnedHandle input_;   // write end of its standard input, if piped
};

bool is_file(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare tool name looked up in the system directories, then along PATH; never in
// the working directory, where a stray taskkill.exe could sit.
std::wstring find_program(const std::wstring& name) {
    if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
    std::vector<std::wstring> dirs;
    wchar_t buf[MAX_PATH];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    if (n > 0 && n < MAX_PATH) dirs.emplace_back(buf, n);
    n = GetWindowsDirectoryW(buf, MAX_PATH);
    if (n > 0 && n < MAX_PATH) dirs.emplace_back(buf, n);
    DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        if (end > start) dirs.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    bool has_extension = name.find(L'.') != std::wstring::npos;
    for (auto dir : dirs) {
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        if (has_extension && is_file(dir + name)) return dir + name;
        if (!has_extension && is_file(dir + name + L".exe")) return dir + name + L".exe";
    }
    return {};
}

// Starts `application` with `line` and the given standard handles, which it
// inherits; the process handle, or the system's error code.
struct Started {
    OwnedHandle process;
    DWORD error = 0;
};
Started create_process(const std::wstring& application, std::wstring line, HANDLE input,
                       HANDLE output, HANDLE error) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION info{};
    Started started;
    // No console window: FFmpeg's would cover ours, be seen by the room and end
    // the push when closed; the kill tool's would flash at every stop.
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info)) {
        started.error = GetLastError();
        return started;
    }
    CloseHandle(info.hThread);
    started.process.reset(info.hProcess);
    return started;
}

void drain(HANDLE pipe) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
}

}  // namespace

SpawnResult spawn(const std::string& program, const std::vector<std::string>& args,
                  ChildOutput output, ChildOutput error, ChildInput in) {
    std::wstring application = widen(program);
    std::wstring line = command_line(application, args);
    OwnedHandle null_out = open_null(GENERIC_READ | GENERIC_WRITE);
    if (!null_out.valid()) return {nullptr, error_text(GetLastError())};
    std::optional<Pipe> in_pipe;
    if (in == ChildInput::pipe && !(in_pipe = input_pipe()))
        return {nullptr, error_text(GetLastError())};
    OwnedHandle input = in_pipe ? std::move(in_pipe->read) : inheritable_stdin();
    std::optional<Pipe> out, err;
    if (output == ChildOutput::pipe && !(out = child_pipe()))
        return {nullptr, error_text(GetLastError())};
    if (error == ChildOutput::pipe && !(err = child_pipe()))
        return {nullptr, error_text(GetLastError())};

    Started started =
        create_process(application, line, input.get(), out ? out->write.get() : null_out.get(),
                       err ? err->write.get() : null_out.get());
    if (!started.process.valid()) return {nullptr, error_text(started.error)};
    return {std::make_unique<WindowsChild>(
                started.process.release(), out ? out->read.release() : nullptr,
                err ? err->read.release() : nullptr, in_pipe ? in_pipe->write.release() : nullptr),
            {}};
}

bool run_to_completion(const std::string& program, const std::vector<std::string>& args) {
    std::wstring application = find_program(widen(program));
    if (application.empty()) return false;
    std::wstring line = command_line(application, args);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return false;
    OwnedHandle out_r(out_read), out_w(out_write);
    if (!CreatePipe(&err_read, &err_write, &inherit, 0)) return false;
    OwnedHandle err_r(err_read), err_w(err_write);
    // Only the child's ends are inherited, or the pipes would never report their end.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    OwnedHandle null_in = open_null(GENERIC_READ);
    if (!null_in.valid()) return false;

    Started started = create_process(application, line, null_in.get(), out_write, err_write);
    if (!started.process.valid()) return false;
    out_w.reset();
    err_w.reset();
    null_in.reset();

    // Both at once, so that neither pipe can fill up and stall the tool.
    std::thread err_reader([&] { drain(err_read); });
    drain(out_read);
    err_reader.join();
    WaitForSingleObject(started.process.get(), INFINITE);
    return true;
}

Command kill_command() {
    return {"taskkill", {"/F", "/IM", "ffmpeg.exe"}};
}

}  // namespace platform
