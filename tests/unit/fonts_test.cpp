#include "core/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/ui_text.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string noto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const std::string wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

// An ImGui context of its own, with the font set installed and baked.
struct Atlas {
    Atlas() : context(ImGui::CreateContext()) {}
    ~Atlas() { ImGui::DestroyContext(context); }
    void install(FontSet& fonts, std::string_view extra = {}) {
        fonts.install(ImGui::GetIO(), extra);
        ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
    }
    ImGuiContext* context;
};

std::vector<char32_t> codepoints(std::string_view utf8) {
    std::vector<char32_t> out;
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, end);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string missing_glyphs(ImFont* font, std::string_view utf8) {
    std::string missing;
    for (char32_t c : codepoints(utf8)) {
        if (c < 0x20) continue;
        if (!font->FindGlyphNoFallback(static_cast<ImWchar>(c))) {
            char buf[5];
            missing += ImTextCharToUtf8(buf, static_cast<unsigned int>(c));
        }
    }
    return missing;
}

}  // namespace

TEST(Fonts, FirstReadableCandidateIsRegisteredUnderItsKey) {
    test_support::TempDir temp("tessaline-fonts-");
    const fs::path& dir = temp.path;
    fs::create_directories(dir / "a-directory.ttc");
    const platform::FontCandidate missing{(dir / "missing.ttc").string(), "missing", 0},
        directory{(dir / "a-directory.ttc").string(), "a-directory", 0};
    const struct {
        const char* name;
        std::vector<platform::FontCandidate> candidates;
        std::string key;
        int face;
    } cases[] = {
        {"collection",
         {missing, directory, {wqy, "wqy-microhei", 0}, {noto, "NotoSansCJK-Regular", 2}},
         "wqy-microhei",
         0},
        {"face of a collection",
         {{noto, "NotoSansCJK-Regular", 2}, {wqy, "wqy-microhei", 0}},
         "NotoSansCJK-Regular",
         2},
        // A single-face file, as SimHei is on Windows: its face starts the file.
        {"TrueType file",
         {missing, {dejavu, "DejaVuSans", 0}, {wqy, "wqy-microhei", 0}},
         "DejaVuSans",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FontSet fonts;
        fonts.load(c.candidates);
        EXPECT_EQ(fonts.key(), c.key);
        Atlas atlas;
        atlas.install(fonts);
        const ImFontConfig& first = ImGui::GetIO().Fonts->ConfigData[0];
        EXPECT_EQ(first.Name, c.key);
        EXPECT_EQ(first.FontNo, c.face);
        EXPECT_FALSE(first.MergeMode);
    }
}

TEST(Fonts, NoReadableCandidateLeavesTheDefaultsOnly) {
    FontSet fonts;
    fonts.load({{"/nonexistent/msyh.ttc", "msyh", 0}});
    EXPECT_EQ(fonts.key(), "");
    Atlas atlas;
    atlas.install(fonts);
    EXPECT_STREQ(ImGui::GetIO().Fonts->ConfigData[0].Name, "default-latin");
}

// Files that pass for a font until the parser reads them: each would crash the
// program at its first bake. Each is skipped for the next candidate, and alone
// leaves the compiled-in defaults.
TEST(Fonts, UnusableCandidateIsSkipped) {
    test_support::TempDir temp("tessaline-fonts-");
    const fs::path& dir = temp.path;
    std::string collection = test_support::read_all(noto);
    ASSERT_GT(collection.size(), 1u << 20);
    struct Case {
        const char* name;
        std::string bytes;  // written to the file; none: an existing font as it is
        std::string path;
        int face;
    };
    const std::vector<Case> cases = {
        {"truncated collection", collection.substr(0, 4096), "", 2},
        {"truncated TrueType", test_support::read_all(wqy).substr(0, 4096), "", 0},
        {"collection cut mid-table", collection.substr(0, collection.size() / 2), "", 2},
        {"empty", "", "", 0},
        {"random bytes", random_bytes(65536, 1), "", 0},
        {"collection header, random rest",
         std::string("ttcf\0\1\0\0\0\0\0\3", 12) + random_bytes(65536, 2), "", 2},
        {"font header, random rest", std::string("\0\1\0\0", 4) + random_bytes(65536, 3), "", 0},
        {"single face where a collection face is wanted", "", dejavu, 2},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        if (path.empty()) {
            path = (dir / "broken.ttc").string();
            write_file(path, c.bytes);
        }
        for (bool fallback : {true, false}) {
            std::vector<platform::FontCandidate> candidates = {{path, "broken", c.face}};
            if (fallback) candidates.push_back({wqy, "wqy-microhei", 0});
            FontSet fonts;
            fonts.load(candidates);
            EXPECT_EQ(fonts.key(), fallback ? "wqy-microhei" : "") << c.name;
            Atlas atlas;
            atlas.install(fonts, "讲台");
            EXPECT_STREQ(ImGui::GetIO().Fonts->ConfigData[0].Name,
                         fallback ? "wqy-microhei" : "default-latin")
                << c.name;
            for (auto t : text::all) EXPECT_EQ(missing_glyphs(fonts.body(), t), "") << c.name;
            if (fallback) {
                EXPECT_EQ(missing_glyphs(fonts.body(), "讲台"), "") << c.name;
            }
        }
    }
}

// Every text the window shows of its own, and the loaded values, have real glyphs,
// whichever font was found: the compiled-in defaults cover the interface's texts.
TEST(Fonts, EveryInterfaceCharacterHasAGlyph) {
    const std::string values = "192.168.1.100D:\\Velorhaven\\ffmpeg\\bin\\ffmpeg.exe会议室屏";
    for (const auto& candidates : std::vector<std::vector<platform::FontCandidate>>{
             {{noto, "NotoSansCJK-Regular", 2}}, {{wqy, "wqy-microhei", 0}}, {}}) {
        FontSet fonts;
        fonts.load(candidates);
        // The font asked for, not quietly the defaults when its file is missing.
        ASSERT_EQ(fonts.key(), candidates.empty() ? "" : candidates.front().key);
        Atlas atlas;
        atlas.install(fonts, values);
        std::string key = fonts.key().empty() ? "(defaults)" : fonts.key();
        for (auto t : text::all) EXPECT_EQ(missing_glyphs(fonts.body(), t), "") << key << ": " << t;
        if (!fonts.key().empty()) {
            EXPECT_EQ(missing_glyphs(fonts.body(), values), "") << key;
            // Text typed or shown later (a sample across the common characters) is
            // baked at the next growth, and what was baked before stays.
            const std::string later = "的一是了我不人在他有这";
            EXPECT_NE(missing_glyphs(fonts.body(), later), "") << key << ": baked up front";
            EXPECT_TRUE(fonts.ensure(ImGui::GetIO(), {later}));
            ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
            EXPECT_EQ(missing_glyphs(fonts.body(), later), "") << key;
            EXPECT_EQ(missing_glyphs(fonts.body(), values), "") << key;
        }
        EXPECT_EQ(missing_glyphs(fonts.heading(), text::heading), "") << key;
    }
}

TEST(Fonts, CharacterOutsideTheAtlasIsAddedOnDemand) {
    FontSet fonts;
    fonts.load({{noto, "NotoSansCJK-Regular", 2}});
    Atlas atlas;
    atlas.install(fonts);
    const std::string rare = "龘";  // in the CJK font, not among the common characters
    ASSERT_EQ(missing_glyphs(fonts.body(), rare), rare);
    EXPECT_TRUE(fonts.ensure(ImGui::GetIO(), {rare}));
    ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
    EXPECT_EQ(missing_glyphs(fonts.body(), rare), "");
    // A character no font has is asked for once, not rebuilt for in every frame.
    const std::string nowhere = "\U000F0000";
    EXPECT_TRUE(fonts.ensure(ImGui::GetIO(), {nowhere}));
    ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
    EXPECT_FALSE(fonts.ensure(ImGui::GetIO(), {nowhere, rare}));
}
