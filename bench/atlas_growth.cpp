// The cost of one atlas growth: one new character typed, with the interface's
// texts and other Chinese characters baked before, `glyphs` in all (as after some
// typing through an input method). Rebuild and RGBA conversion, as the renderer asks for
// before uploading; the upload itself is left to the frame figures of run.sh.
#include <imgui.h>
#include <imgui_internal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fonts.h"

namespace {
double now_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string utf8(char32_t c) {
    char buf[5];
    return ImTextCharToUtf8(buf, static_cast<unsigned int>(c));
}

void bake(ImGuiIO& io) {
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
}
}  // namespace

int main(int argc, char** argv) {
    int glyphs = argc > 1 ? std::atoi(argv[1]) : 200;
    int growths = argc > 2 ? std::atoi(argv[2]) : 30;
    ImGuiContext* imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    FontSet fonts;
    fonts.load(platform::font_candidates());
    if (fonts.key().empty()) {
        std::fprintf(stderr, "no Chinese system font\n");
        return 1;
    }
    // Common characters from the start of the unified block up to `glyphs` baked in
    // all, then new ones after them.
    char32_t next = U'\u4e00';
    std::string typed;
    fonts.install(io, typed);
    bake(io);
    auto fresh = [&] {  // the next character not baked yet
        while (fonts.body()->FindGlyphNoFallback(static_cast<ImWchar>(next))) ++next;
        return utf8(next++);
    };
    for (int missing = glyphs - fonts.body()->Glyphs.Size; missing > 0; --missing) typed += fresh();
    fonts.install(io, typed);
    bake(io);
    int baked = fonts.body()->Glyphs.Size;
    std::vector<double> cpu, wall;
    for (int i = 0; i < growths; ++i) {
        std::string one = fresh();
        double c0 = now_ms(CLOCK_THREAD_CPUTIME_ID), w0 = now_ms(CLOCK_MONOTONIC);
        if (!fonts.ensure(io, {one})) return 1;
        bake(io);
        cpu.push_back(now_ms(CLOCK_THREAD_CPUTIME_ID) - c0);
        wall.push_back(now_ms(CLOCK_MONOTONIC) - w0);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    // median CPU, worst CPU, median wall, glyphs baked before, the atlas's size after
    std::printf("%.2f %.2f %.2f %d %dx%d\n", cpu[cpu.size() / 2], cpu.back(), wall[wall.size() / 2],
                baked, io.Fonts->TexWidth, io.Fonts->TexHeight);
    ImGui::DestroyContext(imgui);
}
