// Stands in for ffmpeg.exe in the Windows tests. It writes the arguments the C
// runtime parsed from its command line (argv[1] on, UTF-8, each ended by a NUL) to
// %RECORDER_FILE% (default: argv-record.txt in its working directory), then waits
// two minutes for the kill tool, or with RECORDER_EXIT set exits at once with that
// status, having written the file named by RECORDER_ERRORS, if set, to its
// standard error, as an FFmpeg writes its errors. With RECORDER_FLOOD set it instead writes 1 MiB
// to standard output and error each; when every write went through, it records "flooded" and exits
// with status 7, else with 8. Asked "-OPTION passthrough -version", it records nothing and answers
// as an FFmpeg that knows the options named in %RECORDER_KNOWS% (e.g. "fps_mode"): 0 if it knows
// it, else 1, as FFmpeg exits on an unknown option. With RECORDER_ECHO set it copies its
// standard input to its standard output until the input's end, then exits with status 5.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::string narrow(const wchar_t* s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring env(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

bool flood(DWORD which) {
    std::string block(65536, 'x');
    HANDLE h = GetStdHandle(which);
    for (int i = 0; i < 16; ++i) {
        DWORD written = 0;
        if (!WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) ||
            written != block.size())
            return false;
    }
    return true;
}

void write_record(const std::string& record) {
    std::wstring file = env(L"RECORDER_FILE");
    if (file.empty()) file = L"argv-record.txt";
    // Written beside and renamed, so a reader never sees half a record.
    std::wstring part = file + L".part";
    HANDLE h = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) std::exit(2);
    DWORD written = 0;
    WriteFile(h, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(h);
    MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The bytes of `file` to standard error.
void write_errors(const std::wstring& file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    char buffer[4096];
    DWORD n = 0, written = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), buffer, n, &written, nullptr);
    CloseHandle(h);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring(argv[3]) == L"-version") {
        std::wstring option = argv[1][0] == L'-' ? argv[1] + 1 : argv[1];
        return (L"," + env(L"RECORDER_KNOWS") + L",").find(L"," + option + L",") ==
                       std::wstring::npos
                   ? 1
                   : 0;
    }
    if (!env(L"RECORDER_ECHO").empty()) {
        char buffer[4096];
        DWORD n = 0, written = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) &&
               n > 0)
            if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, n, &written, nullptr)) return 6;
        return 5;
    }
    if (!env(L"RECORDER_FLOOD").empty()) {
        bool out = flood(STD_OUTPUT_HANDLE);
        bool err = flood(STD_ERROR_HANDLE);
        if (!out || !err) return 8;
        write_record(std::string("flooded") + '\0');
        return 7;
    }
    std::string record;
    for (int i = 1; i < argc; ++i) record += narrow(argv[i]) + '\0';
    write_record(record);
    std::wstring exit_code = env(L"RECORDER_EXIT");
    if (!exit_code.empty()) {
        std::wstring errors = env(L"RECORDER_ERRORS");
        if (!errors.empty()) write_errors(errors);
        return _wtoi(exit_code.c_str());
    }
    Sleep(120000);
    return 0;
}
