// Build options for Dear ImGui, shared by every target that compiles or includes it.
#pragma once

// 32-bit characters: the start button's clapperboard lies outside the BMP.
#define IMGUI_USE_WCHAR32
#define IMGUI_DISABLE_OBSOLETE_FUNCTIONS
#define IMGUI_DISABLE_OBSOLETE_KEYIO
#define IMGUI_DISABLE_DEMO_WINDOWS
#define IMGUI_DISABLE_METRICS_WINDOW
// The program keeps no state between runs; ImGui must not write imgui.ini either,
// which the runner turns off at start-up (io.IniFilename = nullptr).
