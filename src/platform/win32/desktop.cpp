// The desktop FFmpeg grabs on Windows: the virtual screen, every monitor's bounds.
#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

class VirtualDesktop : public DesktopReader {
  public:
    std::optional<DesktopRect> read() override {
        DesktopRect rect{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                         GetSystemMetrics(SM_CXVIRTUALSCREEN),
                         GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
        return rect;
    }
};

}  // namespace

ScreenGrab screen_grab() {
    return {"gdigrab", "desktop"};
}

std::unique_ptr<DesktopReader> desktop_reader() {
    return std::make_unique<VirtualDesktop>();
}

}  // namespace platform
