// Stands in for FFmpeg in the unit tests. Installed under the name "ffmpeg", so
// the kill tool matches it. It writes what it was given to $STANDIN_RECORD:
//   <record>       pid, working directory, where fds 0-2 point, descriptors beyond
//                  them and ignored signals, one per line
//   <record>.argv  the argument vector, each entry ended by a NUL
// Then, given $STANDIN_FRAMES (N), it writes N blocks of a progress report to its
// standard output, as `-progress pipe:1` does, frame=1 to frame=N, 10 ms apart;
// and then exits with $STANDIN_EXIT, raises $STANDIN_SIGNAL, or waits to be killed.
// Given $STANDIN_READ_INPUT, it reads its standard input (the sound, s16le) on a
// thread of its own, to its end, as FFmpeg does, and keeps <record>.input up to
// date: "bytes=N", "loud=M" (samples beyond 1000 of full scale) and "end=1" once
// it has read the end.
// Asked "-OPTION passthrough -version", it records nothing but appends the option to
// <record>.asked, and answers as an FFmpeg that knows the options named in
// $STANDIN_KNOWS (e.g. "fps_mode,vsync"): 0 if it knows it, else 1, as FFmpeg exits
// on an option it does not know.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string link_of(const std::string& path) {
    std::error_code ec;
    auto target = fs::read_symlink(path, ec);
    return ec ? "?" : target.string();
}

// Descriptors beyond the standard three: none should have leaked from the window.
int extra_fds() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) ++count;
    }
    closedir(dir);
    return count;
}

// The signals it starts out ignoring, as /proc shows them: hexadecimal, bit n-1
// for signal n.
std::string ignored_signals() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
    return "?";
}

// Written beside and renamed, so a reader never sees half a record.
void write_whole(const std::string& path, const std::string& bytes) {
    std::string part = path + ".part";
    std::ofstream(part, std::ios::binary) << bytes;
    std::rename(part.c_str(), path.c_str());
}

void read_input(std::string path) {
    long long bytes = 0, loud = 0;
    unsigned char buffer[4096];
    int odd = -1;  // the low byte of a sample split between two reads
    auto tell = [&](bool end) {
        write_whole(path, "bytes=" + std::to_string(bytes) + "\nloud=" + std::to_string(loud) +
                              "\nend=" + (end ? "1" : "0") + "\n");
    };
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (odd < 0) {
                odd = buffer[i];
                continue;
            }
            int sample = static_cast<short>(odd | buffer[i] << 8);
            if (sample > 1000 || sample < -1000) ++loud;
            odd = -1;
        }
        bytes += n;
        if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(20)) {
            tell(false);
            last = std::chrono::steady_clock::now();
        }
    }
    tell(true);
}

}  // namespace

int main(int argc, char** argv) {
    const char* record = std::getenv("STANDIN_RECORD");
    if (argc == 4 && std::string(argv[3]) == "-version") {
        std::string option = argv[1][0] == '-' ? argv[1] + 1 : argv[1];
        if (record && *record)
            std::ofstream(std::string(record) + ".asked", std::ios::app) << option << "\n";
        const char* knows = std::getenv("STANDIN_KNOWS");
        std::string known = "," + std::string(knows ? knows : "") + ",";
        return known.find("," + option + ",") == std::string::npos ? 1 : 0;
    }
    if (record && *record) {
        std::string args;
        for (int i = 0; i < argc; ++i) args.append(argv[i]).push_back('\0');
        write_whole(std::string(record) + ".argv", args);
        std::string info =
            "pid=" + std::to_string(getpid()) + "\n" + "cwd=" + fs::current_path().string() + "\n" +
            "fd0=" + link_of("/proc/self/fd/0") + "\n" + "fd1=" + link_of("/proc/self/fd/1") +
            "\n" + "fd2=" + link_of("/proc/self/fd/2") + "\n" +
            "extra_fds=" + std::to_string(extra_fds()) + "\n" + "sig_ign=" + ignored_signals() +
            "\n";
        write_whole(record, info);
    }
    if (std::getenv("STANDIN_READ_INPUT") && record && *record)
        std::thread(read_input, std::string(record) + ".input").detach();
    if (const char* frames = std::getenv("STANDIN_FRAMES")) {
        for (int n = 1; n <= std::atoi(frames); ++n) {
            std::printf("frame=%d\nfps=30.00\nprogress=continue\n", n);
            std::fflush(stdout);
            usleep(10'000);
        }
    }
    if (const char* code = std::getenv("STANDIN_EXIT")) return std::atoi(code);
    if (const char* sig = std::getenv("STANDIN_SIGNAL")) {
        std::signal(std::atoi(sig), SIG_DFL);
        std::raise(std::atoi(sig));
    }
    for (;;) pause();
}
