// The desktop reader on X, against an X server of the test's own that xrandr
// resizes, and with no X server at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "test_support.h"

using namespace std::chrono_literals;
using platform::DesktopReader;
using platform::DesktopRect;
using Clock = std::chrono::steady_clock;

namespace {

// Xvfb at WxH with 1024x768 added as a mode, on a display number it picks itself.
class OwnX {
  public:
    explicit OwnX(const std::string& size) {
        const std::string display_file = (dir_.path / "display").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(display_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 3);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen",
                     "0", (size + "x24").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::string number;
        test_support::wait_until([&] {
            number = test_support::read_all(display_file);
            return number.find('\n') != std::string::npos;
        });
        display_ = ":" + number.substr(0, number.find('\n'));
        ::setenv("DISPLAY", display_.c_str(), 1);
        run("xrandr --newmode 1024x768 60 1024 1025 1026 1027 768 769 770 771 && "
            "xrandr --addmode screen 1024x768");
    }
    ~OwnX() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    OwnX(const OwnX&) = delete;
    OwnX& operator=(const OwnX&) = delete;

    bool up() const { return display_.size() > 1; }
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

  private:
    test_support::TempDir dir_{"desktop_x_test."};
    pid_t pid_ = -1;
    std::string display_;
};

TEST(DesktopOnX, ReadsTheScreenAndWakesOnItsChangeAndOnStop) {
    OwnX x("1920x1080");
    ASSERT_TRUE(x.up()) << "Xvfb did not start";
    auto desktop = platform::desktop_reader();
    EXPECT_EQ(desktop->read(), (DesktopRect{0, 0, 1920, 1080}));

    // Nothing changes: the wait lasts its time out, it does not spin.
    auto begun = Clock::now();
    EXPECT_TRUE(desktop->wait(100ms));
    EXPECT_GE(Clock::now() - begun, 90ms);

    // A wait for ever ends with the change; the next read has the new size.
    auto woken =
        std::async(std::launch::async, [&] { return desktop->wait(DesktopReader::forever); });
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(OwnX::run("xrandr --output screen --mode 1024x768"));
    if (woken.wait_for(5s) != std::future_status::ready) {
        desktop->stop();
        FAIL() << "the change did not end the wait";
    }
    EXPECT_TRUE(woken.get());
    EXPECT_EQ(desktop->read(), (DesktopRect{0, 0, 1024, 768}));

    // The stop ends a wait for ever, from another thread, and every later one.
    begun = Clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        desktop->stop();
    });
    while (desktop->wait(DesktopReader::forever)) {
    }
    EXPECT_LT(Clock::now() - begun, 5s);
    EXPECT_FALSE(desktop->wait(DesktopReader::forever));
    stopper.join();
}

TEST(DesktopOnX, NoDisplayReadsNothingAndItsWaitNeitherSpinsNorOutlivesTheStop) {
    ::setenv("DISPLAY", ":42", 1);  // no server there
    auto desktop = platform::desktop_reader();
    EXPECT_EQ(desktop->read(), std::nullopt);
    auto begun = Clock::now();
    EXPECT_TRUE(desktop->wait(100ms));
    EXPECT_GE(Clock::now() - begun, 90ms);
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        desktop->stop();
    });
    EXPECT_FALSE(desktop->wait(DesktopReader::forever));
    stopper.join();
}

}  // namespace
