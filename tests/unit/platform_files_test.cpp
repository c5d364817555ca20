// The platform layer's file functions, the same on every system (the Windows
// build runs these under Wine): bytes exact, names in Chinese, old file kept whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/platform.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::read_all;
using test_support::utf8;

class PlatformFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              fs::u8path("平台 files " +
                         std::to_string(std::hash<std::string>{}(
                             ::testing::UnitTest::GetInstance()->current_test_info()->name())));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

TEST_F(PlatformFiles, ReplaceAndReadKeepEveryByte) {
    fs::path file = dir / fs::u8path("配置 config.json");
    // Line feeds stay line feeds: no text mode on any system.
    std::string bytes = "{\n  \"a\": \"中文\"\r\n}\n";
    bytes += std::string("\0\x1a\xff", 3);
    ASSERT_TRUE(platform::replace_file(utf8(file), bytes));
    EXPECT_EQ(read_all(file), bytes);
    EXPECT_EQ(platform::read_file(utf8(file)), bytes);

    // Replacing a longer file leaves nothing of it behind, and no temporary file.
    ASSERT_TRUE(platform::replace_file(utf8(file), "{}\n"));
    EXPECT_EQ(platform::read_file(utf8(file)), "{}\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    ASSERT_TRUE(platform::replace_file(utf8(file), ""));
    EXPECT_EQ(platform::read_file(utf8(file)), "");

    // More than one write call takes.
    std::string large(3 * 1024 * 1024 + 1, 'x');
    for (std::size_t i = 0; i < large.size(); i += 4093) large[i] = static_cast<char>(i / 4093);
    ASSERT_TRUE(platform::replace_file(utf8(file), large));
    EXPECT_TRUE(platform::read_file(utf8(file)) == large);
}

TEST_F(PlatformFiles, ReadFailsForMissingFilesAndDirectories) {
    EXPECT_EQ(platform::read_file(utf8(dir / "missing.json")), std::nullopt);
    EXPECT_EQ(platform::read_file(utf8(dir)), std::nullopt);
    EXPECT_EQ(platform::read_file(""), std::nullopt);
}

TEST_F(PlatformFiles, MappedFileShowsEveryByte) {
    fs::path file = dir / fs::u8path("字体 font.ttc");
    std::string bytes(3 * 65536 + 17, '\0');  // several pages, the last one partly used
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    std::ofstream(file, std::ios::binary) << bytes;
    auto mapped = platform::map_file(utf8(file));
    ASSERT_TRUE(mapped);
    ASSERT_EQ(mapped->size(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->data()), mapped->size()), bytes);

    std::ofstream(dir / "empty.ttc", std::ios::binary).flush();
    for (const fs::path& nothing : {dir / "empty.ttc", dir / "missing.ttc", dir})
        EXPECT_FALSE(platform::map_file(utf8(nothing))) << nothing;
    EXPECT_FALSE(platform::map_file(""));
}

TEST_F(PlatformFiles, ReplaceFailsWhereNoFileCanBe) {
    EXPECT_FALSE(platform::replace_file(utf8(dir / "no such dir" / "config.json"), "{}"));
    // A directory in the way stays a directory.
    fs::create_directories(dir / "taken");
    EXPECT_FALSE(platform::replace_file(utf8(dir / "taken"), "{}"));
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
}

TEST_F(PlatformFiles, PathExistsForEveryKindOfEntry) {
    std::ofstream(dir / fs::u8path("程序.exe")) << "x";
    fs::create_directories(dir / "sub dir");
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {utf8(dir / fs::u8path("程序.exe")), true},
        {utf8(dir / "sub dir"), true},  // a directory counts
        {utf8(dir / "missing.exe"), false},
        {utf8(dir / "missing dir" / "ffmpeg.exe"), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::path_exists(c.path), c.exists) << c.path;
}

}  // namespace

// A new file is put in place whole, and never over one that is there.
TEST_F(PlatformFiles, CreateFileNeverReplaces) {
    std::string path = utf8(dir / fs::u8path("新的.json"));
    ASSERT_TRUE(platform::create_file(path, "first\r\n"));
    EXPECT_EQ(read_all(fs::u8path(path)), "first\r\n");
    auto again = platform::create_file(path, "second");
    EXPECT_FALSE(again);
    EXPECT_NE(again.error.find("os error"), std::string::npos) << again.error;
    EXPECT_EQ(read_all(fs::u8path(path)), "first\r\n");
    // No temporary file stays behind either way.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Folders are made with their parents; one there already is fine, a file is not.
TEST_F(PlatformFiles, MakeFoldersMakesParentsAndTakesAnExistingFolder) {
    fs::path nested = dir / fs::u8path("用户") / "AppData" / "Tessaline";
    ASSERT_TRUE(platform::make_folders(utf8(nested)));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(platform::make_folders(utf8(nested)));
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(platform::make_folders(utf8(dir / "file")));
    EXPECT_FALSE(platform::make_folders(utf8(dir / "file" / "below")));
    EXPECT_EQ(fs::u8path(platform::join_path(utf8(nested), "config.json")), nested / "config.json");
}
