// The GUI run: one native window with Dear ImGui over GLFW and OpenGL (whatever
// version the driver hands out; below 3.0 drawn without shaders), drawn only when
// something happens.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct ImGuiContext;

namespace gui {

struct WindowOptions {
    std::string title;
    float width = 0;  // inner size in logical points
    float height = 0;
    bool resizable = true;
};

// The application object the runner owns and drives.
class App {
  public:
    virtual ~App() = default;
    // After a wake with no input: take in what other threads sent; true when
    // the window must show something new.
    virtual bool take_messages() { return true; }
    // The window moved to a display with another scale (pixels per point); the
    // style is scaled already, the app's own sizes and fonts follow here.
    virtual void set_scale(float) {}
    // Between frames, where the font atlas may still change.
    virtual void before_frame() {}
    // One frame of the interface, inside ImGui's NewFrame/Render.
    virtual void update() = 0;
};

// What the start-up callback gets.
struct CreationContext {
    ImGuiContext* imgui = nullptr;
    // Asks the runner for a frame; safe from any thread, also after the window closed.
    std::function<void()> wake;
    // Pixels per logical point on the window's monitor; the style is scaled already.
    float scale = 1.0f;
};

using StartupCallback = std::unique_ptr<App> (*)(CreationContext&);

struct RunResult {
    bool ok = true;
    std::string error;  // the toolkit's own description when !ok
};

// The theme at `scale` pixels per point (the current ImGui context's style, all of
// it); returns the scale in force. The runner calls it at start and on every
// change of display scale.
float apply_style(float scale);

// Blocks until the window is closed.
RunResult run(std::string_view app_name, const WindowOptions& options, StartupCallback startup);

}  // namespace gui
