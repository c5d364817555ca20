// Helpers shared by the unit tests: temporary folders, whole files, waiting.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace test_support {

// Built with a sanitizer (TESSALINE_SANITIZE): a test that bounds how fast our
// code runs skips itself, as the figure only means something in the real build.
#ifdef TESSALINE_SANITIZED
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif

// A fresh folder under the system's temporary folder, removed with its contents.
struct TempDir {
    std::filesystem::path path;

    explicit TempDir(const std::string& prefix = "tessaline-test-") {
        namespace fs = std::filesystem;
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = fs::temp_directory_path() / (prefix + std::to_string(random()));
            if (fs::create_directory(candidate)) {
                path = candidate;
                return;
            }
        }
        throw std::runtime_error("no fresh temporary folder");
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A path as the program's UTF-8 text, on every system.
inline std::string utf8(const std::filesystem::path& path) {
    auto s = path.u8string();
    return {s.begin(), s.end()};
}

// The file's bytes, or "" if it cannot be read.
inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls `done` until it holds or `limit` has passed; whether it held.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace test_support
