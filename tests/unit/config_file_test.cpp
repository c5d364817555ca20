#include "core/config_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const Config defaults = Config::defaults();

struct ReadCase {
    const char* name;
    std::string text;
    std::optional<Config> expected;  // nullopt: the whole default configuration
};

std::vector<ReadCase> read_cases() {
    const std::string good =
        R"({"server_ip": "10.0.0.1", "ffmpeg_path": "C:\\f.exe", "stream_path": "s"})";
    const Config good_config{"10.0.0.1", R"(C:\f.exe)", "s"};
    return {
        {"object", good, good_config},
        {"members in any order",
         R"({"stream_path":"s","server_ip":"10.0.0.1","ffmpeg_path":"C:\\f.exe"})", good_config},
        {"array of three strings", R"(["10.0.0.1", "C:\\f.exe", "s"])", good_config},
        {"extra nested member ignored",
         R"({"x": {"a": [1, {"server_ip": 5}], "b": null}, "server_ip": "10.0.0.1",)"
         R"( "ffmpeg_path": "C:\\f.exe", "stream_path": "s", "y": true})",
         good_config},
        {"escapes and surrogate pair",
         R"({"server_ip": "a\"b\\c\/d\b\f\n\r\t\u0001", "ffmpeg_path": "\u4e2d\ud83c\udfac",)"
         R"( "stream_path": ""})",
         Config{"a\"b\\c/d\b\f\n\r\t\x01", "中🎬", ""}},
        {"raw Chinese", R"(["服务器", "D:\\视频\\ffmpeg.exe", "屏幕"])",
         Config{"服务器", R"(D:\视频\ffmpeg.exe)", "屏幕"}},
        {"surrounding JSON whitespace", " \t\r\n" + good + "\n\n  \r\n\t", good_config},
        {"empty strings kept", R"({"server_ip": "", "ffmpeg_path": "", "stream_path": ""})",
         Config{"", "", ""}},

        {"byte-order mark", "\xEF\xBB\xBF" + good, std::nullopt},
        {"invalid UTF-8 in a value",
         R"({"server_ip": "caf)"
         "\xE9"
         R"(", "ffmpeg_path": "f", "stream_path": "s"})",
         std::nullopt},
        {"invalid UTF-8 in an ignored member",
         R"({"x": ")"
         "\xC0\xAF"
         R"(", "server_ip": "a", "ffmpeg_path": "f", "stream_path": "s"})",
         std::nullopt},
        {"encoded surrogate", "[\"\xED\xA0\x80\", \"f\", \"s\"]", std::nullopt},
        {"lone surrogate escape", R"(["\ud800", "f", "s"])", std::nullopt},
        {"empty file", "", std::nullopt},
        {"whitespace only", " \n\t ", std::nullopt},
        {"syntax error", R"({"server_ip": "a", "ffmpeg_path": "f", "stream_path": "s",})",
         std::nullopt},
        {"text after the value", good + "x", std::nullopt},
        {"second value after the first", good + " {}", std::nullopt},
        {"comment", "// c\n" + good, std::nullopt},
        {"top-level string", R"("10.0.0.1")", std::nullopt},
        {"top-level number", "8554", std::nullopt},
        {"top-level null", "null", std::nullopt},
        {"member missing", R"({"server_ip": "10.0.0.1", "ffmpeg_path": "f"})", std::nullopt},
        {"member name in other case",
         R"({"Server_ip": "a", "ffmpeg_path": "f", "stream_path": "s"})", std::nullopt},
        {"member twice, same value",
         R"({"server_ip": "a", "server_ip": "a", "ffmpeg_path": "f", "stream_path": "s"})",
         std::nullopt},
        {"member twice, other value",
         R"({"server_ip": "a", "ffmpeg_path": "f", "stream_path": "s", "server_ip": "b"})",
         std::nullopt},
        {"number member", R"({"server_ip": "a", "ffmpeg_path": "f", "stream_path": 8554})",
         std::nullopt},
        {"null member", R"({"server_ip": null, "ffmpeg_path": "f", "stream_path": "s"})",
         std::nullopt},
        {"boolean member", R"({"server_ip": "a", "ffmpeg_path": true, "stream_path": "s"})",
         std::nullopt},
        {"array member", R"({"server_ip": ["a"], "ffmpeg_path": "f", "stream_path": "s"})",
         std::nullopt},
        {"object member", R"({"server_ip": {"v": "a"}, "ffmpeg_path": "f", "stream_path": "s"})",
         std::nullopt},
        {"array of two", R"(["a", "f"])", std::nullopt},
        {"array of four", R"(["a", "f", "s", "t"])", std::nullopt},
        {"array with a number", R"(["a", "f", 1])", std::nullopt},
        {"array with a nested array", R"(["a", ["f"], "s"])", std::nullopt},
        {"empty array", "[]", std::nullopt},
        {"empty object", "{}", std::nullopt},
    };
}

class ConfigDir : public ::testing::Test {
  protected:
    void SetUp() override {
        temp.emplace("tessaline-config-");
        dir = temp->path;
        path = (dir / "config.json").string();
    }
    void TearDown() override {
        ::chmod(dir.c_str(), 0755);
        temp.reset();
    }
    void write(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    std::string read() { return test_support::read_all(path); }
    std::optional<test_support::TempDir> temp;
    fs::path dir;
    std::string path;
};

}  // namespace

TEST_F(ConfigDir, EveryFileFormLoadsAsExpected) {
    for (const auto& c : read_cases()) {
        write(c.text);
        EXPECT_EQ(load_config(path), c.expected.value_or(defaults)) << c.name;
    }
}

TEST_F(ConfigDir, MissingFileOrDirectoryGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(load_config(path), defaults);
    EXPECT_FALSE(fs::exists(path));
    fs::create_directory(path);
    EXPECT_EQ(load_config(path), defaults);
}

TEST(ConfigRender, DefaultsAreTheKnownBytes) {
    const std::string expected =
        "{\n"
        "  \"server_ip\": \"192.168.1.100\",\n"
        "  \"ffmpeg_path\": \"D:\\\\Velorhaven\\\\ffmpeg\\\\bin\\\\ffmpeg.exe\",\n"
        "  \"stream_path\": \"screen\"\n"
        "}";
    EXPECT_EQ(expected.size(), 121u);
    EXPECT_EQ(render_config(defaults), expected);
}

TEST(ConfigRender, EscapesOnlyWhatJsonRequires) {
    Config c{"\"\\/\x7f", std::string("\b\t\n\f\r\x01\x1f", 7), "中文 🎬"};
    EXPECT_EQ(render_config(c),
              "{\n"
              "  \"server_ip\": \"\\\"\\\\/\x7f\",\n"
              "  \"ffmpeg_path\": \"\\b\\t\\n\\f\\r\\u0001\\u001f\",\n"
              "  \"stream_path\": \"中文 🎬\"\n"
              "}");
}

TEST_F(ConfigDir, SavedConfigurationsLoadBackUnchanged) {
    for (const Config& c :
         {defaults, Config{"", "", ""},
          Config{"[::1]", R"(C:\Program Files\ffmpeg\bin\ffmpeg.exe)", "会议室 1"},
          Config{"a\"b", std::string("\x01\n\\", 3), "\x7f/"}}) {
        save_config(c, path);
        EXPECT_EQ(read(), render_config(c));
        EXPECT_EQ(load_config(path), c);
    }
}

TEST_F(ConfigDir, SaveDropsExtraMembersAndLeavesNoTemporaryFile) {
    write(R"({"extra": {"deep": [1]}, "server_ip": "a", "ffmpeg_path": "f", "stream_path": "s"})");
    Config loaded = load_config(path);
    save_config(loaded, path);
    EXPECT_EQ(read(), render_config(Config{"a", "f", "s"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(ConfigDir, SaveIntoReadOnlyFolderKeepsTheOldFile) {
    write("old");
    // root writes through permission bits: in the test's own mount namespace a
    // read-only bind mount makes the folder really read-only.
    bool mounted =
        ::geteuid() == 0 && ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted) {
        ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                  0);
    } else {
        ::chmod(dir.c_str(), 0555);
    }
    save_config(defaults, path);
    EXPECT_EQ(read(), "old");
    EXPECT_EQ(load_config(path), defaults);
    if (mounted) ::umount(dir.c_str());
}

// Found by tests/fuzz: the JSON library ends its input at a NUL byte, so the text
// after one went unchecked.
TEST(ConfigParse, NulByteAnywhereIsAnError) {
    using namespace std::string_literals;
    for (const std::string& text :
         {"[\"a\",\"b\",\"c\"]\0"s, "[\"a\",\"b\",\"c\"] \t\r\0\0!\n"s,
          "{\"server_ip\":\"a\",\"ffmpeg_path\":\"b\",\"stream_path\":\"c\"}\0}"s,
          "[\"a\0\",\"b\",\"c\"]"s, "\0[\"a\",\"b\",\"c\"]"s})
        EXPECT_EQ(parse_config(text), std::nullopt) << testing::PrintToString(text);
}
