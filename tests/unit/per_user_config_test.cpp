// Each user's own settings with --per-user, seeded from the machine's preset: the
// same rules on every system (the Windows build runs these under Wine), with the
// folders given here in place of the users' own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/config_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::read_all;
using test_support::utf8;

// Every file under `root`, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) out.insert(utf8(entry.path().lexically_relative(root)));
    return out;
}

const Config defaults = Config::defaults();

}  // namespace

// A value the machine's preset sets replaces its default; one it leaves empty does not.
TEST(PerUserConfig, SeededOnceFromThePresetOverTheDefaults) {
    const struct {
        const char* name;
        platform::MachinePreset preset;
        Config expected;
    } cases[] = {
        {"all three",
         {"10.0.0.5", "room-3", R"(C:\Program Files\Tessaline\ffmpeg.exe)"},
         {"10.0.0.5", R"(C:\Program Files\Tessaline\ffmpeg.exe)", "room-3"}},
        {"none", {}, defaults},
        {"only the server", {"10.0.0.5", "", ""}, {"10.0.0.5", defaults.ffmpeg_path, "screen"}},
        {"only the stream",
         {"", "room-3", ""},
         {defaults.server_ip, defaults.ffmpeg_path, "room-3"}},
        {"only FFmpeg", {"", "", "/opt/ffmpeg"}, {defaults.server_ip, "/opt/ffmpeg", "screen"}},
        // SOUND=0: "push_sound": false in the user's file.
        {"the sound off",
         {"10.0.0.5", "", "", "", "", false},
         {"10.0.0.5", defaults.ffmpeg_path, "screen", "", "", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir root;
        // The user's folder and its parent do not exist yet.
        fs::path folder = root.path / fs::u8path("用户 张三") / "Tessaline";
        ConfigSource source = per_user_source(utf8(folder), c.preset);
        EXPECT_EQ(fs::u8path(source.path), folder / "config.json");
        EXPECT_EQ(source.fallback, c.expected);
        EXPECT_EQ(read_all(folder / "config.json"), render_config(c.expected));
        EXPECT_EQ(load_config(source.path, source.fallback), c.expected);
        EXPECT_EQ(files_under(root.path),
                  (std::set<std::string>{
                      utf8(fs::u8path("用户 张三/Tessaline/config.json").make_preferred())}));
    }
}

// The machine's user name and password seed the user's settings with the rest:
// the name in config.json, the password in the user's secret store beside it.
TEST(PerUserConfig, SeededWithTheMachinesUserNameAndPassword) {
    test_support::TempDir root;
    fs::path folder = root.path / "Tessaline";
    platform::MachinePreset preset{"127.0.0.1", "room-3", "", "讲台", "p@ss 中"};
    ConfigSource source = per_user_source(utf8(folder), preset);
    Config expected{"127.0.0.1", defaults.ffmpeg_path, "room-3", "讲台", "p@ss 中"};
    EXPECT_EQ(read_all(folder / "config.json"), render_config(expected));
    EXPECT_EQ(load_config_with_password(source.path, source.fallback), expected);
    EXPECT_EQ(
        files_under(root.path),
        (std::set<std::string>{utf8(fs::path("Tessaline/config.json").make_preferred()),
                               utf8(fs::path("Tessaline/publish-password").make_preferred())}));
    // Seeded once: a later start leaves what the user has.
    Config mine{"127.0.0.1", "f", "s", "我的", "mine"};
    ASSERT_EQ(save_config(mine, source.path), std::nullopt);
    ASSERT_EQ(save_password(mine, source.path), std::nullopt);
    ConfigSource again = per_user_source(utf8(folder), preset);
    EXPECT_EQ(load_config_with_password(again.path, again.fallback), mine);
}

// Where the system names no folder of the user's, the machine's pair holds for
// the run, its password too.
TEST(PerUserConfig, WithoutAFolderOfTheUsersThePresetsPasswordHolds) {
    platform::MachinePreset preset{"127.0.0.1", "room-3", "", "讲台", "p@ss 中"};
    for (const std::optional<std::string>& folder :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ConfigSource source = per_user_source(folder, preset);
        ASSERT_EQ(source.path, "");
        EXPECT_EQ(load_config_with_password(source.path, source.fallback),
                  (Config{"127.0.0.1", defaults.ffmpeg_path, "room-3", "讲台", "p@ss 中"}));
    }
}

// What a user has is theirs: a later preset, even a file that cannot be read,
// never replaces it; a bad one yields the preset for the run and stays as it is.
TEST(PerUserConfig, NeverReplacesTheUsersFile) {
    const platform::MachinePreset preset{"10.0.0.5", "room-3", "/opt/ffmpeg"};
    const Config from_preset{"10.0.0.5", "/opt/ffmpeg", "room-3"};
    const Config own{"127.0.0.1", "/usr/bin/ffmpeg", "mine"};
    const struct {
        const char* name;
        std::string bytes;
        Config loaded;
    } cases[] = {
        {"the user's settings", render_config(own), own},
        {"the defaults saved", render_config(defaults), defaults},
        {"not JSON", "{\"server_ip\": ", from_preset},
        {"empty", "", from_preset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir root;
        fs::create_directories(root.path / "Tessaline");
        std::ofstream(root.path / "Tessaline" / "config.json", std::ios::binary) << c.bytes;
        ConfigSource source = per_user_source(utf8(root.path / "Tessaline"), preset);
        EXPECT_EQ(source.fallback, from_preset);
        EXPECT_EQ(load_config(source.path, source.fallback), c.loaded);
        EXPECT_EQ(read_all(root.path / "Tessaline" / "config.json"), c.bytes);
        EXPECT_EQ(files_under(root.path).size(), 1u);
    }
}

// Two users of one machine: one preset, two folders; what one saves reaches
// neither the other's file nor anything else.
TEST(PerUserConfig, ASaveChangesOnlyThatUsersFile) {
    test_support::TempDir root;
    const platform::MachinePreset preset{"10.0.0.5", "room-3", "/opt/ffmpeg"};
    ConfigSource first = per_user_source(utf8(root.path / "first" / "Tessaline"), preset);
    ConfigSource second = per_user_source(utf8(root.path / "second" / "Tessaline"), preset);
    ASSERT_NE(first.path, second.path);
    const std::string seeded = read_all(fs::u8path(second.path));
    ASSERT_EQ(seeded, render_config(preset_config(preset)));

    const Config changed{"127.0.0.1", "/usr/bin/ffmpeg", "mine"};
    ASSERT_FALSE(save_config(changed, first.path));
    EXPECT_EQ(load_config(first.path, first.fallback), changed);
    EXPECT_EQ(read_all(fs::u8path(second.path)), seeded);
    EXPECT_EQ(files_under(root.path).size(), 2u);

    // The first user's next start keeps what they saved.
    ConfigSource again = per_user_source(utf8(root.path / "first" / "Tessaline"), preset);
    EXPECT_EQ(load_config(again.path, again.fallback), changed);
}

// Where the system names no folder of the user's, or none can be made: the
// preset for this run, and a save that says it failed.
TEST(PerUserConfig, WithoutAFolderThePresetHoldsAndSavesFail) {
    const platform::MachinePreset preset{"10.0.0.5", "", ""};
    ConfigSource none = per_user_source(std::nullopt, preset);
    EXPECT_EQ(none.fallback, preset_config(preset));
    EXPECT_EQ(load_config(none.path, none.fallback), preset_config(preset));
    EXPECT_TRUE(save_config(defaults, none.path));
    // An empty folder name is none either, not the working folder.
    EXPECT_EQ(per_user_source(std::string(), preset).path, "");

    test_support::TempDir root;
    std::ofstream(root.path / "Tessaline") << "a file where the folder belongs";
    ConfigSource blocked = per_user_source(utf8(root.path / "Tessaline"), preset);
    EXPECT_EQ(load_config(blocked.path, blocked.fallback), preset_config(preset));
    EXPECT_TRUE(save_config(defaults, blocked.path));
    EXPECT_EQ(read_all(root.path / "Tessaline"), "a file where the folder belongs");
}
