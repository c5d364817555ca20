#include <imgui.h>

#include "gui/gui_run.h"

namespace gui {

float apply_style(float scale) {
    if (scale <= 0.0f) scale = 1.0f;
    // From ImGui's defaults every time: scaling the style in place would multiply
    // sizes that are scaled already (1.5 then 2 would give 3).
    ImGui::GetStyle() = ImGuiStyle();
    ImGui::StyleColorsDark();
    ImGui::GetStyle().ScaleAllSizes(scale);
    return scale;
}

}  // namespace gui
