// Console, fonts and files on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <string>

#include "platform/platform.h"
#include "platform/posix/os_error.h"

namespace platform {

void restrict_library_search() {}

void set_console_utf8() {}

void prepare_process() {
    // Under `ulimit -f` the kernel would end the program mid-save; ignored, the
    // write fails with EFBIG and the save reports it.
    ::signal(SIGXFSZ, SIG_IGN);
}

std::vector<FontCandidate> font_candidates() {
    // The Noto collections hold the Simplified Chinese face at index 2.
    return {
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "NotoSansCJK-Regular", 2},
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", "NotoSansCJK-Bold", 2},
        {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "wqy-microhei", 0},
        {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "wqy-zenhei", 0},
    };
}

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The final target of a chain of symbolic links, or `path` itself when it is none.
// A dangling link gives its missing target, which the save then creates.
// Nothing, with errno set, for a chain longer than the system itself reads through
// (40 links), which is most likely a loop.
std::optional<std::string> final_target(std::string path) {
    for (int links = 0; links <= 40; ++links) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0) return path;  // the save itself then tells what is wrong
        target.resize(static_cast<std::size_t>(n));
        if (target.front() != '/') {
            auto slash = path.rfind('/');
            if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
        }
        path = std::move(target);
    }
    errno = ELOOP;
    return std::nullopt;
}

// Temporary files a save killed mid-write left beside `path`: each is named after
// its process, and goes once that process no longer runs.
void remove_leftovers(const std::string& path) {
    DIR* dir = ::opendir(directory_of(path).c_str());
    if (!dir) return;
    const std::string prefix = name_of(path) + ".tmp-";
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        std::string_view digits = name.substr(prefix.size());
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

std::optional<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Sized up front: a font file is tens of megabytes, and growing the buffer
    // as it fills would briefly need twice that.
    struct stat st {};
    std::string out;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    char spill[4096];  // whatever a growing file holds beyond its size
    for (;;) {
        bool full = used == out.size();
        ssize_t n = full ? ::read(fd, spill, sizeof spill)
                         : ::read(fd, out.data() + used, out.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {  // EISDIR for a directory
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        if (full) out.append(spill, static_cast<std::size_t>(n));
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(used);
    return out;
}

namespace {

class PosixMapping final : public MappedFile {
  public:
    PosixMapping(void* base, std::size_t size) : base_(base), size_(size) {}
    PosixMapping(const PosixMapping&) = delete;
    PosixMapping& operator=(const PosixMapping&) = delete;
    ~PosixMapping() override { ::munmap(base_, size_); }
    const unsigned char* data() const override { return static_cast<unsigned char*>(base_); }
    std::size_t size() const override { return size_; }

  private:
    void* base_;
    std::size_t size_;
};

}  // namespace

std::unique_ptr<MappedFile> map_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* base = MAP_FAILED;
    std::size_t size = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        size = static_cast<std::size_t>(st.st_size);
        base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);  // the mapping keeps the file
    if (base == MAP_FAILED) return nullptr;
    return std::make_unique<PosixMapping>(base, size);
}

namespace {

// `bytes` in the new file `temp`, through to the disk, with the permissions of
// `keep_mode_of` where that file exists: 0, or the error number.
int write_temp(const std::string& temp, std::string_view bytes, const std::string* keep_mode_of) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    struct stat old {};
    if (keep_mode_of && ::stat(keep_mode_of->c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    int error = 0;
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

WriteResult replace_file(const std::string& link_or_file, std::string_view bytes) {
    auto resolved = final_target(link_or_file);
    if (!resolved) return {false, posix::os_error_text(errno)};
    const std::string& path = *resolved;
    std::string temp = path + ".tmp-" + std::to_string(::getpid());
    // Keep the permissions a user gave the old file.
    int error = write_temp(temp, bytes, &path);
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return {false, posix::os_error_text(error)};
    }
    // Make the rename itself durable.
    int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    remove_leftovers(path);
    return {true, {}};
}

WriteResult create_file(const std::string& path, std::string_view bytes) {
    std::string temp = path + ".tmp-" + std::to_string(::getpid());
    int error = write_temp(temp, bytes, nullptr);
    // A link, unlike a rename, fails where a file already is.
    if (error == 0 && ::link(temp.c_str(), path.c_str()) != 0) error = errno;
    ::unlink(temp.c_str());
    if (error != 0) return {false, posix::os_error_text(error)};
    return {true, {}};
}

WriteResult make_folders(const std::string& path) {
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string prefix = path.substr(0, end);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return {false, posix::os_error_text(errno)};
        if (end == std::string::npos) break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {false, posix::os_error_text(errno)};
    if (!S_ISDIR(st.st_mode)) return {false, posix::os_error_text(ENOTDIR)};
    return {true, {}};
}

std::string join_path(const std::string& folder, std::string_view name) {
    if (folder.empty() || folder.ends_with('/')) return folder + std::string(name);
    return folder + "/" + std::string(name);
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::optional<FileVersion> file_version(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    auto nanoseconds = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return FileVersion{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
                       nanoseconds(st.st_ctim)};
}

}  // namespace platform
