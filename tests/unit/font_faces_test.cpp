#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/fonts.h"
#include "test_support.h"

// The parser's own copy, to read which typeface a face of a file is.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

// Which faces of Linux's font files the program takes; the Windows build's files
// are not installed where its tests run.
namespace {

// The English family name a face of a font file gives itself.
std::string family_name(const std::string& path, int face) {
    std::string bytes = test_support::read_all(path);
    if (bytes.empty()) return "(not installed)";
    auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, face))) return "(no face)";
    int length = 0;
    const char* utf16 = stbtt_GetFontNameString(&info, &length, STBTT_PLATFORM_ID_MICROSOFT,
                                                STBTT_MS_EID_UNICODE_BMP, STBTT_MS_LANG_ENGLISH, 1);
    std::string name;
    for (int i = 1; utf16 && i < length; i += 2) name += utf16[i];  // ASCII in UTF-16BE
    return name;
}

}  // namespace

// Collections hold several faces of one design, for Japanese, Korean, Traditional
// Chinese too: the one each candidate names draws Simplified Chinese, as the
// interface is.
TEST(Fonts, SystemCandidatesAreTheSimplifiedChineseFaces) {
    using Face = std::tuple<std::string, std::string, std::string>;  // path, key, family
    const std::vector<Face> want = {
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "NotoSansCJK-Regular",
         "Noto Sans CJK SC"},
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", "NotoSansCJK-Bold",
         "Noto Sans CJK SC"},
        {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "wqy-microhei", "WenQuanYi Micro Hei"},
        {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "wqy-zenhei", "WenQuanYi Zen Hei"},
    };
    std::vector<Face> got;
    for (const auto& f : platform::font_candidates())
        got.emplace_back(f.path, f.key, family_name(f.path, f.face_index));
    EXPECT_EQ(got, want);
}
