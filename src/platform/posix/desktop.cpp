// The desktop FFmpeg grabs on X: the screen of the display this program is shown on.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/platform.h"

namespace platform {
namespace {

std::string display_name() {
    const char* display = std::getenv("DISPLAY");
    return display && *display ? display : ":0";
}

// RandR resizes the root window with the screen, which tells those who listen;
// the size in the connection's set-up is the one it had when we connected, so the
// root is asked every time.
class XDesktop : public DesktopReader {
  public:
    XDesktop() : connection_(xcb_connect(display_name().c_str(), &screen_number_)) {
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screen_number_ && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem <= 0) return;
        root_ = screens.data->root;
        const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &events);
        xcb_flush(connection_);
    }
    ~XDesktop() override {
        xcb_disconnect(connection_);
        if (stop_fd_ >= 0) ::close(stop_fd_);
    }
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    std::optional<DesktopRect> read() override {
        if (!usable()) return std::nullopt;
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr);
        if (!geometry) return std::nullopt;
        DesktopRect rect{0, 0, geometry->width, geometry->height};
        std::free(geometry);
        return rect;
    }

    bool wait(std::chrono::milliseconds timeout) override {
        if (stopped_.load()) return false;
        // Events a reply brought along are queued already; the socket shows no more.
        if (drain_events()) return true;
        // A broken connection reads as ready for ever: only the stop is waited for then.
        pollfd fds[2] = {{stop_fd_, POLLIN, 0},
                         {usable() ? xcb_get_file_descriptor(connection_) : -1, POLLIN, 0}};
        int ms = timeout == forever ? -1
                                    : static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                          timeout.count(), INT_MAX));
        while (::poll(fds, 2, ms) < 0 && errno == EINTR) {
        }
        drain_events();
        return !stopped_.load();
    }

    void stop() override {
        stopped_.store(true);
        std::uint64_t one = 1;
        if (::write(stop_fd_, &one, sizeof one) < 0) {
            // The counter is far from full; nothing else can fail here.
        }
    }

  private:
    bool usable() const { return root_ != 0 && !xcb_connection_has_error(connection_); }
    bool drain_events() {
        bool any = false;
        if (!usable()) return false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            std::free(event);
            any = true;
        }
        return any;
    }

    int screen_number_ = 0;
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    int stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> stopped_{false};
};

}  // namespace

ScreenGrab screen_grab() {
    return {"x11grab", display_name()};
}

std::unique_ptr<DesktopReader> desktop_reader() {
    return std::make_unique<XDesktop>();
}

}  // namespace platform
