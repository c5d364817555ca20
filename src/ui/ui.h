// The main panel and the settings window.
#pragma once

struct CorvaneApp;

// The whole window for one frame: style, central panel, settings window.
void draw_frame(CorvaneApp& app);
