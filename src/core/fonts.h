// The fonts of the interface.
#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

struct ImFont;
struct ImGuiIO;

// The first readable Chinese system font in front of the compiled-in defaults,
// baked for the characters the window can show.
class FontSet {
  public:
    // Reads the first readable candidate; the others are not touched.
    void load(const std::vector<platform::FontCandidate>& candidates);
    // Pixels per logical point; takes effect at the next install.
    void set_scale(float scale) { scale_ = scale; }
    // (Re)builds the atlas definitions for the interface's texts, `extra_text`
    // and, once added, the common Chinese characters. The renderer bakes the atlas.
    void install(ImGuiIO& io, std::string_view extra_text);
    // Adds the common Simplified Chinese characters. Start-up leaves them for the
    // frame after the first: baking thousands of glyphs would delay the window.
    void add_common_chinese(ImGuiIO& io);
    bool has_common_chinese() const { return common_; }
    // Adds whatever characters of `texts` the atlas lacks and reinstalls; false
    // when nothing was missing (or nothing new could be added).
    bool ensure(ImGuiIO& io, std::initializer_list<std::string_view> texts);

    const std::string& key() const { return key_; }  // empty: defaults only
    ImFont* body() const { return body_; }
    ImFont* heading() const { return heading_; }

  private:
    std::string key_;
    std::string data_;  // the font file's bytes, kept for the life of the program
    int face_ = 0;
    float scale_ = 1.0f;
    bool common_ = false;
    std::set<char32_t> requested_;
    std::vector<char32_t> body_ranges_;
    std::vector<char32_t> heading_ranges_;
    ImFont* body_ = nullptr;
    ImFont* heading_ = nullptr;
};
