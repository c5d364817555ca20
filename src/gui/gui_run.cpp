#include "gui/gui_run.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl2.h>
#include <imgui_impl_opengl3.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace gui {
namespace {

// The few GL 1.1 calls of our own, taken from the context: linked directly, they
// would make the loader look for the OpenGL library before main could restrict
// where libraries come from.
struct FrameGl {
    decltype(&glViewport) viewport = nullptr;
    decltype(&glClearColor) clear_color = nullptr;
    decltype(&glClear) clear = nullptr;

    bool load() {
        viewport = reinterpret_cast<decltype(viewport)>(glfwGetProcAddress("glViewport"));
        clear_color = reinterpret_cast<decltype(clear_color)>(glfwGetProcAddress("glClearColor"));
        clear = reinterpret_cast<decltype(clear)>(glfwGetProcAddress("glClear"));
        return viewport && clear_color && clear;
    }
};

// ImGui's two OpenGL renderers behind one face: the shader one for OpenGL 3, and
// the fixed-function one (GL 1.1 calls) for drivers that offer less: Windows' own
// GDI renderer, virtual machines, many remote-desktop sessions, old graphics.
struct Renderer {
    bool (*init)();
    void (*shutdown)();
    void (*new_frame)();
    void (*render)(ImDrawData*);
    bool (*create_device_objects)();
    bool (*create_fonts_texture)();
    void (*destroy_fonts_texture)();
};

constexpr Renderer gl3_renderer{[] { return ImGui_ImplOpenGL3_Init("#version 130"); },
                                ImGui_ImplOpenGL3_Shutdown,
                                ImGui_ImplOpenGL3_NewFrame,
                                ImGui_ImplOpenGL3_RenderDrawData,
                                ImGui_ImplOpenGL3_CreateDeviceObjects,
                                ImGui_ImplOpenGL3_CreateFontsTexture,
                                ImGui_ImplOpenGL3_DestroyFontsTexture};

constexpr Renderer legacy_renderer{ImGui_ImplOpenGL2_Init,
                                   ImGui_ImplOpenGL2_Shutdown,
                                   ImGui_ImplOpenGL2_NewFrame,
                                   ImGui_ImplOpenGL2_RenderDrawData,
                                   ImGui_ImplOpenGL2_CreateDeviceObjects,
                                   ImGui_ImplOpenGL2_CreateFontsTexture,
                                   ImGui_ImplOpenGL2_DestroyFontsTexture};

// Lets other threads post an empty event without racing glfwTerminate. Shared
// with the wake function, which may outlive the run.
struct WakeGate {
    std::atomic<bool> open{false};
    std::atomic<int> inside{0};

    void wake() {
        inside.fetch_add(1);
        if (open.load()) glfwPostEmptyEvent();
        inside.fetch_sub(1);
    }
    void close() {
        open.store(false);
        while (inside.load() != 0) std::this_thread::yield();
    }
};

// What GLFW's callbacks tell the run's loop (GUI thread only, but the gate).
struct RunState {
    // Set by every window event that may change what is shown; a bare wake sets nothing.
    bool input_seen = false;
    // The window's pixels per point, when a move to another display changed it.
    float new_scale = 0.0f;
    // GLFW's description of its last failure.
    std::string last_error;
    std::shared_ptr<WakeGate> gate = std::make_shared<WakeGate>();
};

// GLFW's error callback carries no user data; it reports to the run in progress.
RunState* current_run = nullptr;

void on_glfw_error(int, const char* description) {
    if (current_run) current_run->last_error = description;
}

// Hover and press states need a frame or two after the event that changed them.
constexpr int frames_after_event = 3;

RunState& state_of(GLFWwindow* window) {
    return *static_cast<RunState*>(glfwGetWindowUserPointer(window));
}

void note_input(GLFWwindow* window) {
    state_of(window).input_seen = true;
}

// Installed before ImGui's backend, which chains to them.
void watch_input(GLFWwindow* window, RunState& state) {
    glfwSetWindowUserPointer(window, &state);
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { note_input(w); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { note_input(w); });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { note_input(w); });
    glfwSetWindowRefreshCallback(window, note_input);
    glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { note_input(w); });
    glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { note_input(w); });
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float x, float) {
        state_of(w).new_scale = x;
        note_input(w);
    });
}

struct Opened {
    GLFWwindow* window = nullptr;
    const Renderer* renderer = nullptr;
};

// One context of no particular version (GLFW's default hints): drivers hand out
// the highest they have, in the compatibility profile, so its version picks the
// renderer. Asking for 3.0 first would cost a second context, and a window,
// wherever the driver refuses it.
Opened open_window(const WindowOptions& options, const std::string& name) {
    glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, name.c_str());
    GLFWwindow* window =
        glfwCreateWindow(static_cast<int>(options.width), static_cast<int>(options.height),
                         options.title.c_str(), nullptr, nullptr);
    if (!window) return {};
    bool gl3 = glfwGetWindowAttrib(window, GLFW_CONTEXT_VERSION_MAJOR) >= 3;
    return {window, gl3 ? &gl3_renderer : &legacy_renderer};
}

}  // namespace

RunResult run(std::string_view app_name, const WindowOptions& options, StartupCallback startup) {
    RunState state;
    current_run = &state;
    struct Forget {
        ~Forget() { current_run = nullptr; }
    } forget;
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) return {false, state.last_error};

    auto [window, renderer] = open_window(options, std::string(app_name));
    if (!window) {
        std::string error = state.last_error;
        glfwTerminate();
        return {false, error};
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    FrameGl gl;
    if (!gl.load()) {
        glfwDestroyWindow(window);
        glfwTerminate();
        return {false, "OpenGL 1.1 functions not found"};
    }

    IMGUI_CHECKVERSION();
    ImGuiContext* imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is kept between runs
    io.LogFilename = nullptr;
    // A blinking cursor would need a frame twice a second; an idle window draws none.
    io.ConfigInputTextCursorBlink = false;
    // Sizes are logical points: on a scaled display everything grows together.
    float scale = 1.0f;
    glfwGetWindowContentScale(window, &scale, nullptr);
    scale = apply_style(scale);
    watch_input(window, state);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    // The shader renderer's own loader may still refuse a context; the other one
    // draws on any.
    if (!renderer->init()) {
        renderer = &legacy_renderer;
        renderer->init();
    }

    state.gate->open.store(true);
    CreationContext context{imgui, [gate = state.gate] { gate->wake(); }, scale};
    std::unique_ptr<App> app = startup(context);
    // Shaders and the font texture; the atlas's CPU copy is not needed once uploaded.
    renderer->create_device_objects();
    io.Fonts->ClearTexData();

    int frames_due = frames_after_event;
    while (!glfwWindowShouldClose(window)) {
        state.input_seen = false;
        if (frames_due > 0) {
            glfwPollEvents();
            --frames_due;
        } else {
            glfwWaitEvents();
            // A wake from another thread draws a frame only if it changed something.
            if (!state.input_seen && !app->take_messages()) continue;
        }
        if (state.input_seen) frames_due = frames_after_event - 1;

        if (state.new_scale > 0.0f) {
            app->set_scale(apply_style(state.new_scale));
            state.new_scale = 0.0f;
        }
        app->before_frame();
        if (!io.Fonts->IsBuilt()) {  // the app changed its fonts
            renderer->destroy_fonts_texture();
            renderer->create_fonts_texture();
            io.Fonts->ClearTexData();
        }
        renderer->new_frame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        app->update();
        ImGui::Render();

        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        gl.viewport(0, 0, width, height);
        gl.clear_color(0, 0, 0, 1);
        gl.clear(GL_COLOR_BUFFER_BIT);
        renderer->render(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    }

    state.gate->close();
    app.reset();
    renderer->shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(imgui);
    glfwDestroyWindow(window);
    glfwTerminate();
    return {};
}

}  // namespace gui
