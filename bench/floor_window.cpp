// A bare GLFW + ImGui window with the default font: the floor the benchmark
// compares the program against.
#include <imgui.h>

#include "gui/gui_run.h"

namespace {
struct Bare : gui::App {
    void update() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##floor", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("Tessaline");
        ImGui::End();
    }
};
}  // namespace

int main() {
    gui::WindowOptions options{"floor", 520, 420, false};
    auto result = gui::run("floor", options, [](gui::CreationContext&) {
        return std::unique_ptr<gui::App>(new Bare);
    });
    return result.ok ? 0 : 1;
}
