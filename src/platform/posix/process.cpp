// Starting FFmpeg and running the kill tool on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/os_error.h"

// Starts child programs through posix_spawn and collects their exit status. A long-running child
// comes back from spawn as a PosixChild, while run_to_completion stays with its tool until that
// has closed its output and been reaped. The two share the argument list, signal defaults and wait
// helper, and pass on this process's environment. A PosixChild needs one thread in wait(), because
// only that call reaps the child and lets terminate() report success.
extern char** environ;

namespace platform {
namespace {

using posix::os_error_text;

// Signals this process ignores go back to their defaults in a child: FFmpeg and
// the kill tool start as they would from a shell.
class ChildAttributes {
  public:
    ChildAttributes() {
        posix_spawnattr_init(&attr_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGXFSZ);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF);
    }
    ~ChildAttributes() { posix_spawnattr_destroy(&attr_); }
    ChildAttributes(const ChildAttributes&) = delete;
    ChildAttributes& operator=(const ChildAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

// The pointers borrow from `program` and `args`, so both must outlive the spawn call. The closing
// null marks the end of the list.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Reaps the child. A signal death is reported as a shell would: SIGKILL (9) gives 128 + 9 = 137.
int wait_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The id stays ours until the child is reaped, so it is signalled only while the
// lock shows it unreaped: the watcher waits without reaping, and reaps under the lock.
class PosixChild : public Child {
  public:
    PosixChild(pid_t pid, int output, int error, int input)
        : pid_(pid), output_(output), error_(error), input_(input) {}
    ~PosixChild() override {
        if (output_ >= 0) ::close(output_);
        if (error_ >= 0) ::close(error_);
        close_input();
    }
    PosixChild(const PosixChild&) = delete;
    PosixChild& operator=(const PosixChild&) = delete;
    int wait() override {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        std::lock_guard lock(mutex_);
        int status = wait_status(pid_);
        reaped_ = true;
        ended_.notify_all();
        return status;
    }
    bool terminate(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        if (!reaped_) ::kill(pid_, SIGKILL);
        return ended_.wait_for(lock, timeout, [&] { return reaped_; });
    }
    std::size_t read_output(char* buffer, std::size_t size) override {
        return read_pipe(output_, buffer, size);
    }
    std::size_t read_error(char* buffer, std::size_t size) override {
        return read_pipe(error_, buffer, size);
    }
    // Our end is non-blocking: poll waits for room within the bound. A child
    // that ended gives EPIPE (the window ignores SIGPIPE), or POLLERR.
    std::optional<std::size_t> write_input(const char* data, std::size_t size,
                                           std::chrono::milliseconds timeout) override {
        if (input_ < 0) return std::nullopt;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            ssize_t n = ::write(input_, data, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return std::nullopt;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            pollfd room{input_, POLLOUT, 0};
            int ready = ::poll(&room, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) return std::nullopt;
            if (ready > 0 && (room.revents & (POLLERR | POLLNVAL))) return std::nullopt;
        }
    }
    void close_input() override {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

  private:
    static std::size_t read_pipe(int fd, char* buffer, std::size_t size) {
        if (fd < 0) return 0;
        for (;;) {
            ssize_t n = ::read(fd, buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return 0;
        }
    }

    const pid_t pid_;
    const int output_;  // read end of the child's standard output, or -1
    const int error_;   // and of its standard error
    int input_;         // write end of its standard input, or -1
    std::mutex mutex_;
    std::condition_variable ended_;
    bool reaped_ = false;
};

// Drains both pipes together so that neither can fill up and stall the tool.
void drain(int out, int err) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open_count = 2;
    char buf[4096];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& p : fds) {
            // poll skips negative descriptors, which is how a finished pipe drops out.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(p.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Zero means every write end is closed. A read error also retires the pipe, so the
            // loop still ends.
            if (n <= 0) {
                p.fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

SpawnResult spawn(const std::string& program, const std::vector<std::string>& args,
                  ChildOutput output, ChildOutput error, ChildInput input) {
    int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]})
            if (fd >= 0) ::close(fd);
    };
    if ((output == ChildOutput::pipe && ::pipe2(out, O_CLOEXEC) != 0) ||
        (error == ChildOutput::pipe && ::pipe2(err, O_CLOEXEC) != 0) ||
        (input == ChildInput::pipe && ::pipe2(in, O_CLOEXEC) != 0)) {
        int code = errno;
        close_all();
        return {nullptr, os_error_text(code)};
    }
    if (in[1] >= 0) {
        // Small, so what waits in it is little time (4 KiB: 21 ms of the sound);
        // the kernel keeps its default where it refuses.
        ::fcntl(in[1], F_SETPIPE_SZ, 4096);
        ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in[0] >= 0) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    for (auto [fd, pipe] : {std::pair{STDOUT_FILENO, out[1]}, std::pair{STDERR_FILENO, err[1]}}) {
        if (pipe >= 0)
            posix_spawn_file_actions_adddup2(&actions, pipe, fd);
        else
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
    // Nothing of ours (the X connection, sockets) leaks into FFmpeg.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    auto argv = make_argv(program, args);
    pid_t pid = 0;
    ChildAttributes attributes;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the child holds the write ends (and the read end of its input), so a
    // reader sees the end when it ends, and a writer a broken pipe.
    for (int* fd : {&out[1], &err[1], &in[0]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (rc != 0) {
        close_all();
        return {nullptr, os_error_text(rc)};
    }
    return {std::make_unique<PosixChild>(pid, out[0], err[0], in[1]), {}};
}

// True means the tool was started and has ended, not that it succeeded: its exit status is
// dropped.
bool run_to_completion(const std::string& program, const std::vector<std::string>& args) {
    int out[2], err[2];
    // Close-on-exec keeps a child started meanwhile on another thread from holding a write end,
    // which would delay the end of the drain.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    auto argv = make_argv(program, args);
    pid_t pid = 0;
    ChildAttributes attributes;
    int rc =
        ::posix_spawnp(&pid, program.c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // Our own write ends must be closed by now, or the pipes would never report their end.
    if (rc == 0) drain(out[0], err[0]);
    ::close(out[0]);
    ::close(err[0]);
    if (rc != 0) return false;
    wait_status(pid);
    return true;
}

// With -x the whole process name must match, not just a part of it.
Command kill_command() {
    return {"pkill", {"-KILL", "-x", "ffmpeg"}};
}

}  // namespace platform
