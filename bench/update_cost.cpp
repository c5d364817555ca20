// CPU time of one frame of the interface (message intake, panel), without GL.
#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/app_state.h"

namespace {
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
    // Run in a folder whose config.json points at loopback (bench/run.sh makes one).
    int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    ImGuiContext* imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(520, 420);
    io.DeltaTime = 1.0f / 60.0f;
    gui::CreationContext context{imgui, [] {}};
    auto app = CorvaneApp::create(context);
    std::vector<double> samples;
    // The first 10 frames are warm-up: they run in full but are not sampled.
    for (int i = 0; i < frames + 10; ++i) {
        app->before_frame();
        // before_frame may have changed the fonts, and no renderer is here to bake the atlas that
        // NewFrame needs. The texture ID only has to be non-zero, as nothing is drawn with it.
        if (!io.Fonts->IsBuilt()) {
            unsigned char* pixels;
            int w, h;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
            io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
        }
        io.MousePos = ImVec2(static_cast<float>(100 + i % 50), 200.0f);  // the pointer moves
        // Started after before_frame and the bake, so the samples leave out the cost of atlas
        // growth.
        double start = thread_cpu_ms();
        ImGui::NewFrame();
        app->update();
        ImGui::Render();
        if (i >= 10) samples.push_back(thread_cpu_ms() - start);
    }
    std::sort(samples.begin(), samples.end());
    // Both read from the sorted samples: with 1000 of them, index 500 is the median and index 990
    // the 99th percentile.
    std::printf("%.4f %.4f\n", samples[samples.size() / 2], samples[samples.size() * 99 / 100]);
    app.reset();
    ImGui::DestroyContext(imgui);
}
