// The desktop FFmpeg grabs on Windows: the virtual screen, every monitor's bounds.
#include <windows.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/handle.h"

namespace platform {
namespace {

// Only top-level windows hear of a display change; the metrics are cheap to read
// (shared memory), so they are read a few times a second instead.
constexpr std::chrono::milliseconds look_every{250};

class VirtualDesktop : public DesktopReader {
  public:
    std::optional<DesktopRect> read() override {
        DesktopRect rect{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                         GetSystemMetrics(SM_CXVIRTUALSCREEN),
                         GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
        return rect;
    }

    bool wait(std::chrono::milliseconds timeout) override {
        auto ms = std::min(timeout, look_every).count();
        return WaitForSingleObject(stopped_.get(), static_cast<DWORD>(ms)) == WAIT_TIMEOUT;
    }

    void stop() override { SetEvent(stopped_.get()); }

  private:
    win32::Handle stopped_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

}  // namespace

ScreenGrab screen_grab() {
    return {"gdigrab", "desktop"};
}

std::unique_ptr<DesktopReader> desktop_reader() {
    return std::make_unique<VirtualDesktop>();
}

}  // namespace platform
