// The user's secret on POSIX systems: a file only its owner can read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/os_error.h"

namespace platform {

// An empty file counts as no secret, just like a missing or unreadable one.
std::optional<std::string> load_secret(const std::string& path) {
    auto bytes = read_file(path);
    if (!bytes || bytes->empty()) return std::nullopt;
    return bytes;
}

// Writes a temporary file beside `path` and renames it over, so a reader finds the old secret or
// the new one, not a part.
WriteResult save_secret(const std::string& path, std::string_view secret) {
    // A leftover of this name would make O_EXCL fail, hence the unlink first.
    std::string temp = path + ".tmp-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    // Mode 0600 from the start, whatever the umask: no moment when others may read it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {false, posix::os_error_text(errno)};
    int error = 0;
    // The umask can take bits from the mode given to open: 0277 would leave 0400.
    if (::fchmod(fd, 0600) != 0) error = errno;
    for (std::size_t done = 0; error == 0 && done < secret.size();) {
        ssize_t n = ::write(fd, secret.data() + done, secret.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // On disk before the rename, or a crash could leave `path` naming unwritten data.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return {false, posix::os_error_text(error)};
    }
    return {true, {}};
}

WriteResult remove_secret(const std::string& path) {
    // A file already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return {false, posix::os_error_text(errno)};
    return {true, {}};
}

}  // namespace platform
