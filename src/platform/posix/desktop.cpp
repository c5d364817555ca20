// The desktop FFmpeg grabs on X: the screen of the display this program is shown on.
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/platform.h"

namespace platform {
namespace {

std::string display_name() {
    const char* display = std::getenv("DISPLAY");
    return display && *display ? display : ":0";
}

// RandR resizes the root window with the screen; the size in the connection's
// set-up is the one it had when we connected, so the root is asked every time.
class XDesktop : public DesktopReader {
  public:
    XDesktop() : connection_(xcb_connect(display_name().c_str(), &screen_number_)) {}
    ~XDesktop() override { xcb_disconnect(connection_); }
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    std::optional<DesktopRect> read() override {
        if (xcb_connection_has_error(connection_)) return std::nullopt;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screen_number_ && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem <= 0) return std::nullopt;
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
            connection_, xcb_get_geometry(connection_, screens.data->root), nullptr);
        if (!geometry) return std::nullopt;
        DesktopRect rect{0, 0, geometry->width, geometry->height};
        std::free(geometry);
        return rect;
    }

  private:
    int screen_number_ = 0;
    xcb_connection_t* connection_;
};

}  // namespace

ScreenGrab screen_grab() {
    return {"x11grab", display_name()};
}

std::unique_ptr<DesktopReader> desktop_reader() {
    return std::make_unique<XDesktop>();
}

}  // namespace platform
