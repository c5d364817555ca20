// The fonts of the interface.
#pragma once

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

struct ImFont;
struct ImGuiIO;

// The first usable Chinese system font in front of the compiled-in defaults,
// baked only for the characters the window has shown or been asked to show.
class FontSet {
  public:
    // Maps the first candidate holding a usable face; the later ones are not
    // touched. An unusable file (cut short, empty, not a font, no such face) is
    // skipped: handed to the atlas it would crash the program.
    void load(const std::vector<platform::FontCandidate>& candidates);
    // Pixels per logical point; takes effect at the next install.
    void set_scale(float scale) { scale_ = scale; }
    // (Re)builds the atlas definitions for the interface's texts, every character
    // asked for before and `extra_text`. The renderer bakes the atlas.
    void install(ImGuiIO& io, std::string_view extra_text);
    // Adds whatever characters of `texts` the atlas lacks and reinstalls; false
    // when nothing was missing (or nothing new could be added).
    bool ensure(ImGuiIO& io, std::initializer_list<std::string_view> texts);

    const std::string& key() const { return key_; }  // empty: defaults only
    ImFont* body() const { return body_; }
    ImFont* heading() const { return heading_; }

  private:
    std::string key_;
    // The font file, mapped for the life of the program: the atlas reads its glyphs
    // from it at every growth.
    std::unique_ptr<platform::MappedFile> file_;
    int face_ = 0;
    float scale_ = 1.0f;
    std::set<char32_t> requested_;
    std::vector<char32_t> body_ranges_;
    std::vector<char32_t> heading_ranges_;
    ImFont* body_ = nullptr;
    ImFont* heading_ = nullptr;
};
