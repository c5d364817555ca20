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
// Nor does it open any other file through ImGui (fonts come from memory): its file
// functions are left out.
#define IMGUI_DISABLE_FILE_FUNCTIONS
// The clipboard is GLFW's, which the backend installs: ImGui's own for Windows
// would never run.
#define IMGUI_DISABLE_WIN32_DEFAULT_CLIPBOARD_FUNCTIONS

// ImGui's own checks (every Begin has its End, every push its pop, indices in
// range) even where NDEBUG is set, when the build asks for them: every Linux
// build does, so every test runs with them. A failed check ends the program.
#ifdef TESSALINE_IMGUI_CHECKS
#include <stdio.h>
#include <stdlib.h>
#define IM_ASSERT(_EXPR)                                                                         \
    ((_EXPR) ? (void)0                                                                           \
             : (fprintf(stderr, "ImGui check failed: %s (%s:%d)\n", #_EXPR, __FILE__, __LINE__), \
                abort()))
#endif
