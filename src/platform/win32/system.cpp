// Console, fonts and files on Windows.
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "platform/platform.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace platform {
using win32::error_text;
using win32::widen;

void set_console_utf8() {
    // Without a console (the usual case for a windowed program) both simply fail.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

void prepare_process() {}

// The last value picks the face within the file; a .ttc collection can hold several, and 0 is the
// first.
std::vector<FontCandidate> font_candidates() {
    return {
        {"C:\\Windows\\Fonts\\msyh.ttc", "msyh", 0},
        {"C:\\Windows\\Fonts\\msyhbd.ttc", "msyhbd", 0},
        {"C:\\Windows\\Fonts\\simsun.ttc", "simsun", 0},
        {"C:\\Windows\\Fonts\\simhei.ttf", "simhei", 0},
    };
}

namespace {

using win32::Handle;

// WriteFile takes a 32-bit length, so the data goes out in pieces of at most 1 MiB: 2.5 MiB takes
// writes of 1, 1 and 0.5 MiB if each is complete. On false, GetLastError still holds the cause for
// the caller.
bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// The final target of a symbolic link, or `path` itself when it is none or
// cannot be followed (a dangling link among them).
std::wstring final_target(const std::wstring& path) {
    // These attributes describe the link itself, so an ordinary file returns here without being
    // opened.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    // Opening follows the link. No access rights are needed to ask for the name, and backup
    // semantics lets directories open too.
    Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) return path;
    std::wstring out(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file.h, out.data(), static_cast<DWORD>(out.size()),
                                        FILE_NAME_NORMALIZED);
    // When the buffer is too small, the result is the size needed including the terminator;
    // otherwise it is the length without it. A 300-character path first gives 301, then 300 once
    // the buffer has grown.
    if (n >= out.size()) {
        out.resize(n);
        n = GetFinalPathNameByHandleW(file.h, out.data(), static_cast<DWORD>(out.size()),
                                      FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= out.size()) return path;
    out.resize(n);
    return out;
}

// Temporary files a save killed mid-write left beside `path`: each is named after
// its process, and goes once that process no longer runs.
void remove_leftovers(const std::wstring& path) {
    auto slash = path.find_last_of(L"\\/");
    std::wstring dir = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
    std::wstring prefix = path.substr(dir.size()) + L".tmp-";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L".tmp-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring_view name = found.cFileName;
        // The pattern also matches short 8.3 names: the long name decides.
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        std::wstring_view digits = name.substr(prefix.size());
        // Ten digits are enough for the largest DWORD, 4294967295, and cannot overflow the 64-bit
        // value parsed below.
        if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(),
                                               [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            continue;
        std::string ascii(digits.begin(), digits.end());
        std::uint64_t value = 0;
        std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
        DWORD pid = static_cast<DWORD>(value);
        if (pid == GetCurrentProcessId()) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (process) {
            CloseHandle(process);
            continue;
        }
        // This error means that no process has the id. Any other, such as access denied, may come
        // from a running process, so its file stays.
        if (GetLastError() == ERROR_INVALID_PARAMETER) DeleteFileW((dir + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

// An empty file gives an empty string, not a missing value. An error part way through discards
// what was already read.
std::optional<std::string> read_file(const std::string& path) {
    Handle file(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) return std::nullopt;  // a directory too
    // Sized up front: a font collection is tens of megabytes, and growing the
    // buffer as it fills would briefly need twice that.
    std::string out;
    LARGE_INTEGER size{};
    // The size is only a hint for the reservation: the loop reads until no bytes come back, so a
    // file that grows or shrinks meanwhile is still read to its end.
    if (GetFileSizeEx(file.h, &size) && size.QuadPart > 0)
        out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.h, buf, sizeof buf, &n, nullptr)) return std::nullopt;
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

namespace {

// Owns the view and unmaps it on destruction, so pointers from data() are valid only while this
// object lives. Copying is barred because two owners would unmap the same view.
class Win32Mapping final : public MappedFile {
  public:
    Win32Mapping(const void* view, std::size_t size) : view_(view), size_(size) {}
    Win32Mapping(const Win32Mapping&) = delete;
    Win32Mapping& operator=(const Win32Mapping&) = delete;
    ~Win32Mapping() override { UnmapViewOfFile(view_); }
    const unsigned char* data() const override { return static_cast<const unsigned char*>(view_); }
    std::size_t size() const override { return size_; }

  private:
    const void* view_;
    std::size_t size_;
};

}  // namespace

std::unique_ptr<MappedFile> map_file(const std::string& path) {
    // Writers are not shared here, unlike in read_file, so opening fails while another handle has
    // the file open for writing.
    Handle file(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) return nullptr;  // a directory too
    LARGE_INTEGER size{};
    // An empty file cannot be mapped, so it gives null, where read_file would give an empty
    // string.
    if (!GetFileSizeEx(file.h, &size) || size.QuadPart <= 0) return nullptr;
    HANDLE section = CreateFileMappingW(file.h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!section) return nullptr;  // null on failure, unlike CreateFileW
    // The view keeps the section and the file open; both handles can go.
    const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(section);
    if (!view) return nullptr;
    return std::make_unique<Win32Mapping>(view, static_cast<std::size_t>(size.QuadPart));
}

namespace {

// `bytes` written beside `target` under a temporary name, then moved onto it with
// `move_flags`, so that `target` is never a file cut short: 0, or the error.
DWORD write_and_move(const std::wstring& target, std::string_view bytes, DWORD move_flags) {
    std::wstring temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId());
    DWORD error = 0;
    {
        // Raw bytes through WriteFile: no text mode, so no line ending is ever changed.
        Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.h == INVALID_HANDLE_VALUE) return GetLastError();
        if (!write_all(file.h, bytes) || !FlushFileBuffers(file.h)) error = GetLastError();
    }
    if (error == 0 && !MoveFileExW(temp.c_str(), target.c_str(), move_flags))
        error = GetLastError();
    if (error != 0) DeleteFileW(temp.c_str());
    return error;
}

}  // namespace

WriteResult replace_file(const std::string& path, std::string_view bytes) {
    std::wstring target = final_target(widen(path));
    if (DWORD error =
            write_and_move(target, bytes, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {false, error_text(error)};
    remove_leftovers(target);
    return {true, {}};
}

WriteResult create_file(const std::string& path, std::string_view bytes) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails where a file already is.
    if (DWORD error = write_and_move(widen(path), bytes, MOVEFILE_WRITE_THROUGH))
        return {false, error_text(error)};
    return {true, {}};
}

bool path_exists(const std::string& path) {
    if (path.empty()) return false;
    std::wstring wide = widen(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    // A link counts only if what it points to exists: opening it follows it.
    Handle target(CreateFileW(wide.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Directories count as existing too. A link whose target cannot be opened for any reason
    // counts as missing.
    return target.h != INVALID_HANDLE_VALUE;
}

std::optional<FileVersion> file_version(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // Opened for no access at all: only its attributes are read, links are followed.
    Handle file(CreateFileW(widen(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.h, &info))
        return std::nullopt;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    auto join = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    // Volume and file index identify the file; size and times show changes to it. The times are in
    // 100-nanosecond units, so one second is 10,000,000 here but 1,000,000,000 in the POSIX
    // version. The last field holds the creation time, where POSIX gives the status change time.
    return FileVersion{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                       join(info.nFileSizeHigh, info.nFileSizeLow),
                       static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                                      info.ftLastWriteTime.dwLowDateTime)),
                       static_cast<std::int64_t>(join(info.ftCreationTime.dwHighDateTime,
                                                      info.ftCreationTime.dwLowDateTime))};
}

}  // namespace platform
