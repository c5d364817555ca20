/*
 * Checks how the configuration is parsed, rendered and saved, how the password is kept beside it,
 * and how the machine's preset and the user's settings folder are found. A table of file texts
 * drives load_config, the rendering tests pin exact bytes, and the saving tests run save_config
 * against real modes, mounts, links and processes, then compare the folder's listing with the one
 * expected. The ConfigDir fixture gives its tests a folder with the file's name in `path`. Some
 * tests change what the whole process shares, such as the umask, the file-size limit or the
 * environment, so the steps that set it back must stay. The mounts and the changes of owner need
 * root.
 */
#include "core/config_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// What load_config must give when the file is absent or rejected, compared as a whole value.
const Config defaults = Config::defaults();

// One text for config.json and what loading it must give; the name is only for the failure
// message.
struct ReadCase {
    const char* name;
    std::string text;
    std::optional<Config> expected;  // nullopt: the whole default configuration
};

// The rule behind the table is all or nothing: one bad member costs the whole file, and good
// members are not mixed with defaults. So {"publish_user": "u"} alone gives the defaults without
// "u". Unknown members are skipped whatever their type, but their text must still be valid.
std::vector<ReadCase> read_cases() {
    // Must end with its closing brace and nothing after it: many cases cut the last byte with
    // substr and append a member, so `..."s"}` becomes `..."s", "push_sound": false}`. The doubled
    // backslash is JSON's escape for one.
    const std::string good =
        R"({"server_ip": "127.0.0.1", "ffmpeg_path": "C:\\f.exe", "stream_path": "s"})";
    // The fields left out here take their defaults. The sound is on among them, since the case
    // that says "push_sound": true expects this same value. The order is server_ip, ffmpeg_path,
    // stream_path, publish_user, publish_password, push_sound.
    const Config good_config{"127.0.0.1", R"(C:\f.exe)", "s"};
    // From the byte-order mark down, each case is refused. The UTF-8 ones are refused by their
    // bytes, wherever they stand: ED A0 80 would decode to the surrogate U+D800, and F4 90 80 80
    // to U+110000, just past the last code point. Such bytes sit in ordinary literals between the
    // raw ones, because a raw literal would keep \xE9 as four characters.
    return {
        {"object", good, good_config},
        {"members in any order",
         R"({"stream_path":"s","server_ip":"127.0.0.1","ffmpeg_path":"C:\\f.exe"})", good_config},
        {"array of three strings", R"(["127.0.0.1", "C:\\f.exe", "s"])", good_config},
        {"extra nested member ignored",
         R"({"x": {"a": [1, {"server_ip": 5}], "b": null}, "server_ip": "127.0.0.1",)"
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
        {"publishing user name",
         R"({"publish_user": "讲台 1", "server_ip": "127.0.0.1", "ffmpeg_path": "C:\\f.exe",)"
         R"( "stream_path": "s", "publish_password": "never read"})",
         Config{"127.0.0.1", R"(C:\f.exe)", "s", "讲台 1"}},
        {"publishing user name alone", R"({"publish_user": "u"})", std::nullopt},
        {"publishing user name twice",
         good.substr(0, good.size() - 1) + R"(, "publish_user": "a", "publish_user": "b"})",
         std::nullopt},
        {"publishing user name a number",
         good.substr(0, good.size() - 1) + R"(, "publish_user": 1})", std::nullopt},
        {"sound off", good.substr(0, good.size() - 1) + R"(, "push_sound": false})",
         Config{"127.0.0.1", R"(C:\f.exe)", "s", "", "", false}},
        {"sound on, said", good.substr(0, good.size() - 1) + R"(, "push_sound": true})",
         good_config},
        {"sound off first, with a user name",
         R"({"push_sound": false, "publish_user": "u", "server_ip": "127.0.0.1",)"
         R"( "ffmpeg_path": "C:\\f.exe", "stream_path": "s"})",
         Config{"127.0.0.1", R"(C:\f.exe)", "s", "u", "", false}},
        {"sound off alone", R"({"push_sound": false})", std::nullopt},
        {"sound off in an ignored member",
         good.substr(0, good.size() - 1) + R"(, "x": {"push_sound": false}})", good_config},
        {"sound twice, same value",
         good.substr(0, good.size() - 1) + R"(, "push_sound": false, "push_sound": false})",
         std::nullopt},
        {"sound twice, other value",
         good.substr(0, good.size() - 1) + R"(, "push_sound": true, "push_sound": false})",
         std::nullopt},
        {"sound a string", good.substr(0, good.size() - 1) + R"(, "push_sound": "false"})",
         std::nullopt},
        {"sound a number", good.substr(0, good.size() - 1) + R"(, "push_sound": 0})", std::nullopt},
        {"sound null", good.substr(0, good.size() - 1) + R"(, "push_sound": null})", std::nullopt},
        {"sound an array", good.substr(0, good.size() - 1) + R"(, "push_sound": [false]})",
         std::nullopt},
        {"sound an object", good.substr(0, good.size() - 1) + R"(, "push_sound": {"on": false}})",
         std::nullopt},
        {"sound in the array form", R"(["127.0.0.1", "C:\\f.exe", "s", false])", std::nullopt},
        {"a boolean for another member after the sound's",
         R"({"push_sound": false, "server_ip": true, "ffmpeg_path": "f", "stream_path": "s"})",
         std::nullopt},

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
        {"overlong encoding", "[\"\xE0\x80\xAF\", \"f\", \"s\"]", std::nullopt},
        {"code point above U+10FFFF", "[\"\xF4\x90\x80\x80\", \"f\", \"s\"]", std::nullopt},
        {"byte 0xF5", "[\"\xF5\x80\x80\x80\", \"f\", \"s\"]", std::nullopt},
        {"sequence cut short by the quote", "[\"\xE4\xB8\", \"f\", \"s\"]", std::nullopt},
        {"stray continuation byte", "[\"a\x80\", \"f\", \"s\"]", std::nullopt},
        {"invalid UTF-8 in a member name",
         R"({"x)"
         "\xFF"
         R"(": 1, "server_ip": "a", "ffmpeg_path": "f", "stream_path": "s"})",
         std::nullopt},
        {"invalid UTF-8 between members", "[\"a\",\xFF \"f\", \"s\"]", std::nullopt},
        {"lone surrogate escape", R"(["\ud800", "f", "s"])", std::nullopt},
        {"empty file", "", std::nullopt},
        {"whitespace only", " \n\t ", std::nullopt},
        {"syntax error", R"({"server_ip": "a", "ffmpeg_path": "f", "stream_path": "s",})",
         std::nullopt},
        {"text after the value", good + "x", std::nullopt},
        {"second value after the first", good + " {}", std::nullopt},
        {"comment", "// c\n" + good, std::nullopt},
        {"top-level string", R"("127.0.0.1")", std::nullopt},
        {"top-level number", "8554", std::nullopt},
        {"top-level null", "null", std::nullopt},
        {"member missing", R"({"server_ip": "127.0.0.1", "ffmpeg_path": "f"})", std::nullopt},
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

// Holds the folder and the helpers the file tests share. gtest builds a new fixture object for
// each test, so no file passes from one test to the next.
class ConfigDir : public ::testing::Test {
  protected:
    // Only the name is set: config.json does not exist until a test writes or saves it.
    void SetUp() override { path = (dir / "config.json").string(); }
    // A test may leave the folder read-only; it still goes.
    void TearDown() override { ::chmod(dir.c_str(), 0755); }
    // The stream is a temporary, so it is flushed and closed at the end of the statement and a
    // load right after sees all the bytes. An existing file is cut to nothing and refilled, which
    // keeps its permissions.
    void write(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    std::string read(const fs::path& file) { return test_support::read_all(file); }
    std::string read() { return read(path); }
    // Every entry below the folder, links not followed, as paths relative to it.
    std::set<std::string> entries() {
        // A set, because the order in which a folder lists its entries is not defined; two
        // listings can then be compared with ==.
        std::set<std::string> out;
        for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
            // Works on the text of the paths alone. A function that resolves links would report a
            // link under its target's name.
            out.insert(it->path().lexically_relative(dir).string());
            if (it->is_symlink()) it.disable_recursion_pending();
        }
        return out;
    }
    // Must stay above `dir`, which is initialised from it: members are built in the order they are
    // declared.
    test_support::TempDir temp{"tessaline-config-"};
    const fs::path dir = temp.path;
    std::string path;
};

}  // namespace

TEST_F(ConfigDir, EveryFileFormLoadsAsExpected) {
    for (const auto& c : read_cases()) {
        write(c.text);
        // A case without a value of its own expects the defaults. The name is printed because all
        // cases fail at this one line.
        EXPECT_EQ(load_config(path), c.expected.value_or(defaults)) << c.name;
    }
}

TEST_F(ConfigDir, MissingFileOrDirectoryGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(load_config(path), defaults);
    EXPECT_FALSE(fs::exists(path));
    // A folder under the file's name: on Linux it can be opened for reading and only the read
    // itself fails, so this is a different failure from a missing file.
    fs::create_directory(path);
    EXPECT_EQ(load_config(path), defaults);
}

TEST_F(ConfigDir, DefaultsAreSavedAsTheKnownBytes) {
    // Each backslash of the path is doubled once for JSON and once more for C++, so four here are
    // two in the file and one in the value.
    const std::string expected =
        "{\n"
        "  \"server_ip\": \"192.168.1.100\",\n"
        "  \"ffmpeg_path\": \"D:\\\\Velorhaven\\\\ffmpeg\\\\bin\\\\ffmpeg.exe\",\n"
        "  \"stream_path\": \"screen\"\n"
        "}";
    // save_config gives nullopt on success and the error's text otherwise. A failure stops the
    // test here, as the checks below need the file.
    ASSERT_EQ(save_config(defaults, path), std::nullopt);
    EXPECT_EQ(read(), expected);
    // 121 bytes on disk: no trailing line break, no byte-order mark.
    EXPECT_EQ(fs::file_size(path), 121u);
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

// A user name only when there is one, so that without one the file is as it
// always was; the password never.
TEST(ConfigRender, UserNameLastAndOnlyWhenGivenPasswordNever) {
    // An empty user name with a password set: neither may leave a trace in the text.
    Config c{"127.0.0.1", "f", "s", "", "secret"};
    EXPECT_EQ(render_config(c), render_config(Config{"127.0.0.1", "f", "s"}));
    c.publish_user = "讲台";
    EXPECT_EQ(render_config(c),
              "{\n"
              "  \"server_ip\": \"127.0.0.1\",\n"
              "  \"ffmpeg_path\": \"f\",\n"
              "  \"stream_path\": \"s\",\n"
              "  \"publish_user\": \"讲台\"\n"
              "}");
}

// The sound's switch only when off, after the user name where there is one: with
// the sound on the file is byte for byte as before there was a switch.
TEST(ConfigRender, SoundOffLastAndOnlyWhenOff) {
    // The first case compares with a Config that never mentions the sound, so "on" and "not said"
    // must render alike.
    const struct {
        Config config;
        std::string expected;
    } cases[] = {
        {Config{"127.0.0.1", "f", "s", "", "", true}, render_config(Config{"127.0.0.1", "f", "s"})},
        {Config{"127.0.0.1", "f", "s", "", "", false},
         "{\n"
         "  \"server_ip\": \"127.0.0.1\",\n"
         "  \"ffmpeg_path\": \"f\",\n"
         "  \"stream_path\": \"s\",\n"
         "  \"push_sound\": false\n"
         "}"},
        {Config{"127.0.0.1", "f", "s", "讲台", "secret", false},
         "{\n"
         "  \"server_ip\": \"127.0.0.1\",\n"
         "  \"ffmpeg_path\": \"f\",\n"
         "  \"stream_path\": \"s\",\n"
         "  \"publish_user\": \"讲台\",\n"
         "  \"push_sound\": false\n"
         "}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_config(c.config), c.expected);
        // The way back: parsing the text must give the same Config except for the password, which
        // the text does not hold. In the first case the member is absent and must parse as on.
        Config back = c.config;
        back.publish_password.clear();
        EXPECT_EQ(parse_config(c.expected), back) << c.expected;
    }
}

// The password beside config.json, readable by its owner alone, from its first byte.
TEST_F(ConfigDir, PasswordIsKeptBesideTheFileForItsOwnerOnly) {
    const fs::path secret = dir / "publish-password";
    // The last part of the path is replaced and the folder kept. A bare file name, as in the next
    // line, gives a bare name with no "./" before it.
    EXPECT_EQ(secret_path(path), secret.string());
    EXPECT_EQ(secret_path("config.json"), "publish-password");
    ::umask(0);  // even where every file would be open to all
    Config c{"127.0.0.1", "f", "s", "u", "p@ss 中"};
    // Both files are saved while the umask is 0, so the 0600 found below can come only from the
    // mode the saving code asks for, not from a mask that happened to help.
    ASSERT_EQ(save_config(c, path), std::nullopt);
    ASSERT_EQ(save_password(c, path), std::nullopt);
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read(secret), "p@ss 中");
    EXPECT_EQ(read().find("p@ss"), std::string::npos);
    EXPECT_EQ(load_config_with_password(path, defaults), c);
    EXPECT_EQ(load_config(path).publish_password, "") << "config.json alone has none";

    // The second save meets a file that is already there and must replace its content.
    c.publish_password = "new";
    ASSERT_EQ(save_password(c, path), std::nullopt);
    EXPECT_EQ(load_config_with_password(path, defaults).publish_password, "new");
    // With user name and password both empty, the saved password has to go, as a file left behind
    // would bring the old one back at the next load.
    c.publish_user.clear();
    c.publish_password.clear();
    ASSERT_EQ(save_password(c, path), std::nullopt);
    EXPECT_FALSE(fs::exists(secret)) << "none: the file goes";
    EXPECT_EQ(save_password(c, path), std::nullopt) << "and none to remove is fine";
    // Shows too that saving and removing the password left no helper file of its own.
    EXPECT_EQ(entries(), std::set<std::string>{"config.json"});
}

TEST_F(ConfigDir, SavedConfigurationsLoadBackUnchanged) {
    // The values cover empty strings, a quote, control characters, text beyond ASCII and the sound
    // switched off. None has a password, because config.json would not give it back and the
    // comparison would fail.
    for (const Config& c :
         {defaults, Config{"", "", ""},
          Config{"[::1]", R"(C:\Program Files\ffmpeg\bin\ffmpeg.exe)", "会议室 1"},
          Config{"a\"b", std::string("\x01\n\\", 3), "\x7f/"},
          Config{"10.0.0.5", "f", "s", "u", "", false}}) {
        EXPECT_EQ(save_config(c, path), std::nullopt);
        EXPECT_EQ(read(), render_config(c));
        EXPECT_EQ(load_config(path), c);
    }
}

TEST_F(ConfigDir, SaveDropsExtraMembersAndLeavesNoTemporaryFile) {
    write(R"({"extra": {"deep": [1]}, "server_ip": "a", "ffmpeg_path": "f", "stream_path": "s"})");
    Config loaded = load_config(path);
    EXPECT_EQ(save_config(loaded, path), std::nullopt);
    EXPECT_EQ(read(), render_config(Config{"a", "f", "s"}));
    // Counts the folder's entries: the one left is config.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

// The two differ in path and name, so a test can tell which one the file holds. Their lengths
// matter as well: the file-size case below needs both to render to more than 64 bytes.
const Config old_config{"127.0.0.1", "/old/ffmpeg", "old"};
const Config new_config{"127.0.0.1", "/usr/local/bin/ffmpeg", "讲台-新的名字"};

// A file IT narrowed to its owner, or opened to a group, keeps that through a save;
// a new file gets what the umask allows.
TEST_F(ConfigDir, SaveKeepsTheFilesPermissions) {
    // A fixed umask makes the last check exact: a new file asked for with 0666 becomes 0666 & ~022
    // = 0644.
    const mode_t umask_before = ::umask(022);
    auto mode_of = [&] {
        // Asks by name each time, since a save may put another file under that name. 07777
        // includes the set-id and sticky bits, so one that appeared would show.
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    };
    // 0660 is the telling one: under the umask 022 a file merely created with that mode would end
    // as 0640, so the mode has to be set explicitly.
    for (mode_t mode : {0600, 0640, 0604, 0660, 0644}) {
        SCOPED_TRACE(mode);
        write(render_config(old_config));
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(save_config(Config::defaults(), path), std::nullopt);
        // Proves that the save took place; a file left untouched would keep its mode too.
        EXPECT_EQ(read(), render_config(Config::defaults()));
        EXPECT_EQ(mode_of(), mode);
    }
    // With no old file there is no mode to carry over.
    fs::remove(path);
    EXPECT_EQ(save_config(Config::defaults(), path), std::nullopt);
    EXPECT_EQ(mode_of(), 0644u);
    ::umask(umask_before);
}

// Each way the file can refuse a save, made real in the test's own mount namespace.
TEST_F(ConfigDir, FailedSaveReportsTheSystemErrorAndKeepsTheOldFile) {
    ASSERT_EQ(::geteuid(), 0u) << "the mounts below need root in a mount namespace of the test";
    const std::string old_bytes = render_config(old_config);
    struct Case {
        const char* name;
        // `arrange` sets up the obstacle and `undo` takes it away before the next case. They
        // return void because gtest's ASSERT macros work only in functions that do.
        std::function<void()> arrange, undo;
        std::string error;
    };
    // Read before any case runs, so that the last `undo` can put it back.
    rlimit saved_limit{};
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    const Case cases[] = {
        {"read-only folder",
         [&] {
             // Written while the folder still accepts it. Permission bits would not do as the
             // obstacle, since root passes over them; a read-only mount stops root too.
             write(old_bytes);
             ASSERT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0);
             // A bind mount ignores the read-only flag when it is first made, so a second call
             // must remount it read-only.
             ASSERT_EQ(
                 ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                 0);
         },
         [&] { ::umount(dir.c_str()); }, "Read-only file system (os error 30)"},
        {"config.json is a directory", [&] { fs::create_directory(path); }, [] {},
         "Is a directory (os error 21)"},
        {"full disk",
         [&] {
             // The new file system hides what the folder held, so the old file is written after
             // the mount, and before the filler takes the rest of the 64k.
             ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0);
             write(old_bytes);
             std::ofstream filler(dir / "filler", std::ios::binary);
             const std::string block(4096, 'x');
             // The flush sends each block to the file system at once, so the loop ends when the
             // space does, not when a buffer happens to spill.
             while (filler.write(block.data(), block.size()) && filler.flush()) {
             }
         },
         [&] { ::umount(dir.c_str()); }, "No space left on device (os error 28)"},
        {"file-size limit",
         [&] {
             // Has to come before the limit: the old text is 86 bytes and would itself not fit in
             // 64.
             write(old_bytes);
             // The program's own start-up: a write past the limit fails, nothing is killed.
             platform::prepare_process();
             // A copy with only the soft limit lowered. The hard limit stays, so the soft one can
             // be raised again afterwards.
             rlimit small = saved_limit;
             // The new text passes 64 bytes within its first two members: 2 for the brace and line
             // break, 28 and 42 make 72.
             small.rlim_cur = 64;
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&] { ::setrlimit(RLIMIT_FSIZE, &saved_limit); }, "File too large (os error 27)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the case before left. After the read-only mount is gone its config.json
        // shows again, and a directory of that name could not be created over it.
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        c.arrange();
        // Taken after `arrange`, so the case's own files, such as the filler, count as belonging
        // there.
        std::set<std::string> before = entries();
        auto error = save_config(new_config, path);
        EXPECT_EQ(error, c.error);
        if (fs::is_directory(path)) {
            EXPECT_TRUE(fs::is_empty(path)) << "the directory in the way stays as it was";
        } else {
            EXPECT_EQ(read(), old_bytes) << "the old file stays whole";
        }
        EXPECT_EQ(entries(), before) << "no temporary file is left";
        // Last, because the checks need the mount in place: on the full disk the old file lives in
        // the tmpfs and vanishes with it.
        c.undo();
    }
}

// `from` is relative to the test's folder. `to` is stored in the link as it stands, and the system
// reads it relative to the folder the link is in.
struct Link {
    std::string from, to;
};

// config.json, then links in sub/ one to the next, `count` in all, the last to `target`.
std::vector<Link> chain_of_links(int count, const std::string& target) {
    // Needs a count of at least 2. For 40: config.json leads to sub/1, the loop makes sub/1 to
    // sub/38, each naming the next number, and sub/39 leads to the target; 1 + 38 + 1 = 40. The
    // numbers carry no "sub/" because those links already lie there.
    std::vector<Link> links{{"config.json", "sub/1"}};
    for (int i = 1; i < count - 1; ++i)
        links.push_back({"sub/" + std::to_string(i), std::to_string(i + 1)});
    links.push_back({"sub/" + std::to_string(count - 1), target});
    return links;
}

TEST_F(ConfigDir, SaveThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
    // Each case gives the links to make and the file they finally reach; for the dangling one that
    // file does not exist yet.
    const struct {
        const char* name;
        std::vector<Link> links;  // config.json's first
        std::string target;       // relative to the folder
    } cases[] = {
        {"absolute",
         {{"config.json", (dir / "real" / "settings.json").string()}},
         "real/settings.json"},
        {"relative, through a second link",
         {{"config.json", "sub/next.json"}, {"sub/next.json", "../real/settings.json"}},
         "real/settings.json"},
        {"dangling: the target is created", {{"config.json", "real/new.json"}}, "real/new.json"},
        // As many as the system itself reads through.
        {"a chain of 40", chain_of_links(40, "../real/settings.json"), "real/settings.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        fs::create_directories(dir / "real");
        fs::create_directories(dir / "sub");
        if (c.target == "real/settings.json") {
            std::ofstream(dir / c.target, std::ios::binary) << render_config(old_config);
        }
        for (const auto& l : c.links) fs::create_symlink(l.to, dir / l.from);
        std::set<std::string> before = entries();
        // Changes the set only for the dangling link, whose target the save creates; elsewhere the
        // name is already in it.
        before.insert(c.target);

        EXPECT_EQ(save_config(new_config, path), std::nullopt);
        // A rename onto config.json itself would put a plain file in the link's place. Both the
        // kind of entry and the link's text are checked, for each link of the chain.
        for (const auto& l : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir / l.from)) << l.from;
            EXPECT_EQ(fs::read_symlink(dir / l.from), l.to);
        }
        EXPECT_EQ(read(dir / c.target), render_config(new_config));
        // Reads through the links, unlike the line above, which opens the target directly.
        EXPECT_EQ(load_config(path), new_config);
        EXPECT_EQ(entries(), before) << "no temporary file beside the link or the target";
    }
}

TEST_F(ConfigDir, LinksInALoopAreAnErrorAndStayAsTheyWere) {
    // Each of the two links names the other, so following them never reaches a file.
    fs::create_symlink("loop.json", path);
    fs::create_symlink("config.json", dir / "loop.json");
    EXPECT_EQ(save_config(new_config, path), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(fs::read_symlink(path), "loop.json");
    EXPECT_EQ(fs::read_symlink(dir / "loop.json"), "config.json");
    EXPECT_EQ(entries(), (std::set<std::string>{"config.json", "loop.json"}));

    // One more than the system reads through is no different.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "settings.json", std::ios::binary) << render_config(old_config);
    // Linux follows at most 40 links in one lookup, so with 41 reading through config.json fails
    // with the same error the save must report.
    const auto links = chain_of_links(41, "../settings.json");
    for (const auto& l : links) fs::create_symlink(l.to, dir / l.from);
    const auto before = entries();
    EXPECT_EQ(save_config(new_config, path), "Too many levels of symbolic links (os error 40)");
    for (const auto& l : links) EXPECT_EQ(fs::read_symlink(dir / l.from), l.to);
    // Read by the target's own name, as the chain can no longer be followed.
    EXPECT_EQ(read(dir / "settings.json"), render_config(old_config));
    EXPECT_EQ(entries(), before);
}

// The signals waiting for a process, as /proc shows them: its own and its group's.
std::pair<std::string, std::string> pending_signals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::pair<std::string, std::string> pending;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key, value;
        fields >> key >> value;
        if (key == "SigPnd:") pending.first = value;
        if (key == "ShdPnd:") pending.second = value;
    }
    return pending;
}

// Several of each, so that whatever order the folder lists them in, the leftover of
// a running process comes after one of an ended process.
TEST_F(ConfigDir, SuccessfulSaveRemovesTemporaryFilesOfEndedSaves) {
    std::vector<pid_t> ended, running;
    for (int i = 0; i < 4; ++i) {
        pid_t pid = ::fork();
        // _exit skips the exit handlers and stream buffers the child copied from the test program.
        if (pid == 0) ::_exit(0);
        ASSERT_GT(pid, 0);
        // The wait is needed: until it is reaped, an ended child still holds its number and looks
        // alive to a probe with kill(pid, 0).
        ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
        ended.push_back(pid);
    }
    for (int i = 0; i < 4; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // Every signal held back: one sent to it stays pending, where the test sees it.
            sigset_t all;
            ::sigfillset(&all);
            ::sigprocmask(SIG_BLOCK, &all, nullptr);
            // Keeps the child here for good, so that it never runs on into the test's own code.
            // Only SIGKILL, which cannot be blocked, ends it below.
            for (;;) ::pause();
        }
        ASSERT_GT(pid, 0);
        running.push_back(pid);
    }
    // The name of a save's temporary file: the target's name, ".tmp-" and the number of the saving
    // process.
    auto leftover = [](pid_t pid) { return "config.json.tmp-" + std::to_string(pid); };
    // Names that come close but must stay: a number with a letter after it, no number at all, and
    // another file's leftover although its process has ended.
    std::set<std::string> kept = {"config.json.tmp-12x", "config.json.tmp-",
                                  "other.json.tmp-" + std::to_string(ended[0])};
    for (pid_t pid : running) kept.insert(leftover(pid));
    for (const auto& name : kept) std::ofstream(dir / name) << "half a save";
    for (pid_t pid : ended) std::ofstream(dir / leftover(pid)) << "half a save";

    EXPECT_EQ(save_config(new_config, path), std::nullopt);
    std::set<std::string> expected = kept;
    expected.insert("config.json");
    EXPECT_EQ(entries(), expected) << "leftovers of ended saves gone, every other name kept";
    // Whoever now has the number of a leftover's process is left alone.
    for (pid_t pid : running) {
        // With WNOHANG, 0 means the child exists and has not ended; its number would come back if
        // it had.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "running process " << pid << " ended";
        // Being alive is not enough, since the children block signals: a SIGTERM (15) would only
        // show as bit 14, 0000000000004000. A probe with signal 0 leaves nothing here.
        EXPECT_EQ(pending_signals(pid),
                  (std::pair<std::string, std::string>{"0000000000000000", "0000000000000000"}))
            << "signals sent to running process " << pid;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Found by tests/fuzz: the JSON library ends its input at a NUL byte, so the text
// after one went unchecked.
TEST(ConfigParse, NulByteAnywhereIsAnError) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL. A plain literal would end there, and the first
    // text would be a valid array. The NUL stands after the value, after trailing whitespace,
    // inside a string and before everything.
    for (const std::string& text :
         {"[\"a\",\"b\",\"c\"]\0"s, "[\"a\",\"b\",\"c\"] \t\r\0\0!\n"s,
          "{\"server_ip\":\"a\",\"ffmpeg_path\":\"b\",\"stream_path\":\"c\"}\0}"s,
          "[\"a\0\",\"b\",\"c\"]"s, "\0[\"a\",\"b\",\"c\"]"s})
        EXPECT_EQ(parse_config(text), std::nullopt) << testing::PrintToString(text);
}

// The machine's preset on POSIX systems: the string members of a JSON file that
// only root may write; anything else leaves a value to its default.
TEST(MachinePreset, TakesStringMembersOfARootOwnedFile) {
    test_support::TempDir dir;
    const std::string path = (dir.path / "preset.json").string();
    // `expected` lists server_ip, stream_path, ffmpeg_path, then publish_user: the second and
    // third are the other way round from Config. A file that a group, others or an owner other
    // than root may write gives nothing, however good its text, while a member of the wrong type
    // costs only itself.
    const struct {
        const char* name;
        std::string text;
        mode_t mode;
        uid_t owner;
        platform::MachinePreset expected;
    } cases[] = {
        {"all three",
         R"({"server_ip": "10.0.0.5", "stream_path": "room-3", "ffmpeg_path": "/opt/ff"})",
         0644,
         0,
         {"10.0.0.5", "room-3", "/opt/ff"}},
        // A password here would be plain text for every user: never read.
        {"the publishing user name, no password",
         R"({"publish_user": "讲台", "publish_password": "secret", "server_ip": "10.0.0.5"})",
         0644,
         0,
         {"10.0.0.5", "", "", "讲台"}},
        {"the sound off", R"({"push_sound": false, "server_ip": "10.0.0.5"})", 0644, 0,
         platform::MachinePreset{"10.0.0.5", "", "", "", "", false}},
        {"the sound a string, not taken", R"({"push_sound": "false"})", 0644, 0, {}},
        {"the sound off where a user could write it", R"({"push_sound": false})", 0664, 0, {}},
        {"one, others not strings",
         R"({"server_ip": 5, "stream_path": "room-3", "ffmpeg_path": null, "x": []})",
         0600,
         0,
         {"", "room-3", ""}},
        {"not an object", R"(["10.0.0.5", "/opt/ff", "room-3"])", 0644, 0, {}},
        {"not JSON", R"({"server_ip": "10.0.0.5")", 0644, 0, {}},
        {"group may write", R"({"server_ip": "10.0.0.5"})", 0664, 0, {}},
        {"anyone may write", R"({"server_ip": "10.0.0.5"})", 0646, 0, {}},
        {"a user's", R"({"server_ip": "10.0.0.5"})", 0644, 1000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        std::ofstream(path) << c.text;
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        // Giving the file to user 1000 needs root. That case has the harmless-looking mode 0644,
        // so only the owner can be the reason to refuse it.
        ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
        auto preset = platform::machine_preset_at(path);
        EXPECT_EQ(preset.server_ip, c.expected.server_ip);
        EXPECT_EQ(preset.stream_path, c.expected.stream_path);
        EXPECT_EQ(preset.ffmpeg_path, c.expected.ffmpeg_path);
        EXPECT_EQ(preset.publish_user, c.expected.publish_user);
        // The same for all cases, including the one whose text holds a password.
        EXPECT_EQ(preset.publish_password, "");
        EXPECT_EQ(preset.push_sound, c.expected.push_sound);
    }
    // A missing file is no error. The joined string is empty only if all three parts are.
    auto missing = platform::machine_preset_at((dir.path / "none.json").string());
    EXPECT_EQ(missing.server_ip + missing.stream_path + missing.ffmpeg_path, "");
}

// The user's own folder: $XDG_CONFIG_HOME/tessaline, else ~/.config/tessaline;
// relative values are no such folder.
TEST(UserSettingsFolder, FollowsTheBaseDirectoryRules) {
    // Copies the value, as the pointer from getenv may not outlive a later setenv. nullopt keeps
    // "unset" apart from "set but empty".
    auto saved = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // Both are saved before the first change and set back at the end, because tests in this
    // process share one environment.
    auto xdg = saved("XDG_CONFIG_HOME");
    auto home = saved("HOME");
    auto set = [](const char* name, const char* value) {
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    };
    // An empty or relative XDG_CONFIG_HOME counts as unset and HOME decides; a relative HOME gives
    // no folder at all. A slash at the end must not be doubled in the result.
    const struct {
        const char* xdg;
        const char* home;
        std::optional<std::string> folder;
    } cases[] = {
        {"/x/config", "/home/u", "/x/config/tessaline"},
        {"/x/config/", "/home/u", "/x/config/tessaline"},
        {nullptr, "/home/u", "/home/u/.config/tessaline"},
        {"", "/home/u", "/home/u/.config/tessaline"},
        {"relative", "/home/u", "/home/u/.config/tessaline"},
        {nullptr, "relative", std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // A null pointer cannot become a std::string, so unset variables are shown as a word.
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        set("XDG_CONFIG_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(platform::user_settings_folder(), c.folder);
    }
    set("XDG_CONFIG_HOME", xdg ? xdg->c_str() : nullptr);
    set("HOME", home ? home->c_str() : nullptr);
}
