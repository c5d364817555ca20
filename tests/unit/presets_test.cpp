/*
 * Runs tables of taken and refused values through the checks for SERVER, STREAM and SOUND, then
 * calls preset_refusal with several values at once to pin which refusal comes back first. A check
 * returns nothing for a value it takes and a message for one it refuses, and expect_cases looks
 * into that message. The combined tests compare mostly with what the single checks return for the
 * same value, so they pin the order rather than the wording.
 */
#include "core/presets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::string value;
    bool taken;
    // Left empty, it is found at position 0 of any message, so a row without a word still passes
    // the last check of expect_cases.
    const char* reason_has = "";  // a word the refusal must hold besides the value
};

// The ASSERT returns from this function alone, so the first wrong verdict skips the rest of its
// table, while a wrong message lets the later rows run.
void expect_cases(const char* what, const std::vector<Case>& cases,
                  std::optional<std::string> (*check)(std::string_view)) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(what) + "=\"" + c.value + "\"");
        auto refusal = check(c.value);
        ASSERT_EQ(!refusal, c.taken) << refusal.value_or("");
        if (!refusal) continue;
        // Which value, and why: the message is all a silent roll-out leaves.
        EXPECT_NE(refusal->find(what), std::string::npos) << *refusal;
        if (!c.value.empty() && c.value.find('\t') == std::string::npos) {
            EXPECT_NE(refusal->find("“" + c.value + "”"), std::string::npos) << *refusal;
        }
        EXPECT_NE(refusal->find(c.reason_has), std::string::npos) << *refusal;
    }
}

}  // namespace

// What the probe and the push take as the server: dotted IPv4, bracketed IPv6.
TEST(Presets, ServerIsAnAddressTheProbeTakes) {
    // Rows sit on both sides of an edge: 255 is taken and 256 refused, zone %3 is taken while
    // %eth0 and a bare % are refused. Nothing is trimmed, so a blank at either end is enough to
    // refuse.
    expect_cases("SERVER",
                 {
                     {"10.0.0.5", true},
                     {"0.0.0.0", true},
                     {"255.255.255.255", true},
                     {"[::1]", true},
                     {"[fe80::1%3]", true},
                     {"[2001:db8::8:1]", true},
                     {"[::ffff:10.0.0.5]", true},
                     {"", false, "不能为空"},
                     {"not-an-ip", false, "IPv4"},
                     {"room-server.local", false, "主机名"},
                     {"10.0.0.300", false, "0-255"},
                     {"10.0.0.256", false},
                     {"10.0.0", false},
                     {"10.0.0.5.6", false},
                     {"10.0.0.5.", false},
                     {"010.0.0.5", false},
                     {" 10.0.0.5", false},
                     {"10.0.0.5 ", false},
                     {"10.0.0.5/24", false},
                     {"127.0.0.1:8554", false, "端口"},
                     {"[::1]:8554", false, "端口"},
                     {"::1", false, "方括号"},
                     {"[::1", false},
                     {"[]", false},
                     {"[fe80::1%eth0]", false},
                     {"[fe80::1%]", false},
                     {"[1::2::3]", false},
                     {"1\t2", false},
                 },
                 server_preset_refusal);
}

// What the server takes as a URL path as it stands: unreserved characters, and
// "/" only between parts.
TEST(Presets, StreamIsAPathOfUnreservedParts) {
    // A quoted reason names the offending character whole: for 会议室 it is “会”, three bytes in
    // UTF-8. The single dot needs “.” as its value and “..” as its reason; neither contains the
    // other, so the message must hold both.
    expect_cases("STREAM",
                 {
                     {"screen", true},
                     {"room-3", true},
                     {"a/b", true},
                     {"floor2/room_3/main", true},
                     {"A.z~0-9_", true},
                     {"...", true},
                     {"", false, "不能为空"},
                     {"room 3", false, "空格"},
                     {"a?b", false, "“?”"},
                     {"a#b", false, "“#”"},
                     {"a%20b", false, "“%”"},
                     {"a+b", false, "“+”"},
                     {"a\\b", false, "“\\”"},
                     {"会议室", false, "“会”"},
                     {"a\tb", false, "控制字符"},
                     {"/a", false, "开头"},
                     {"a/", false, "结尾"},
                     {"a//b", false, "连用"},
                     {"/", false},
                     {".", false, "“..”"},
                     {"..", false},
                     {"a/../b", false},
                     {"a/./b", false},
                 },
                 stream_preset_refusal);
}

// SOUND is the switch's two states and nothing else: no word, no other number.
TEST(Presets, SoundIsZeroOrOne) {
    // What counts is the text, not its number: 00, 01 and -0 would parse as 0 or 1 and are still
    // refused.
    expect_cases("SOUND",
                 {
                     {"0", true},
                     {"1", true},
                     {"", false, "不能为空"},
                     {"2", false, "只能为 0"},
                     {"00", false},
                     {"01", false},
                     {"-0", false},
                     {" 0", false},
                     {"0 ", false},
                     {"false", false},
                     {"off", false},
                     {"yes", false},
                     {"\t", false},
                 },
                 sound_preset_refusal);
}

// Only what is given is checked, server first; an empty value given is refused.
TEST(Presets, OnlyTheValuesGivenAreChecked) {
    EXPECT_FALSE(preset_refusal(std::nullopt, std::nullopt));
    EXPECT_FALSE(preset_refusal("10.0.0.5", std::nullopt));
    EXPECT_FALSE(preset_refusal(std::nullopt, "room-3"));
    EXPECT_FALSE(preset_refusal("10.0.0.5", "room-3"));
    EXPECT_EQ(preset_refusal(std::nullopt, ""), stream_preset_refusal(""));
    EXPECT_EQ(preset_refusal("", std::nullopt), server_preset_refusal(""));
    EXPECT_EQ(preset_refusal("10.0.0.5", "a?b"), stream_preset_refusal("a?b"));
    EXPECT_EQ(preset_refusal("10.0.0.300", "a?b"), server_preset_refusal("10.0.0.300"));
}

// The publishing pair after the room's values, refused as the settings window
// refuses it, naming the installers' properties.
TEST(Presets, PublishingPairIsCheckedLastByItsPropertyNames) {
    // The colon is fine in the password, as here, and refused in the user name, as in a:b below.
    EXPECT_FALSE(preset_refusal("10.0.0.5", "room-3", "讲台 1", "p@ss:w/rd%#? 中"));
    EXPECT_FALSE(preset_refusal(std::nullopt, std::nullopt, std::nullopt, "only a password"));
    EXPECT_EQ(preset_refusal(std::nullopt, std::nullopt, "a:b", std::nullopt),
              "推流用户名（PUBLISH_USER）不能含有“:”。");
    // The name's 1 byte and the password's 126 make 127, yet the expected count is 128: one byte
    // is counted beyond the two.
    auto too_long = preset_refusal(std::nullopt, std::nullopt, "u", std::string(126, 'p'));
    ASSERT_TRUE(too_long);
    // rfind from position 0 can match only at the start, so this pins how the message begins and
    // leaves its end free.
    EXPECT_EQ(
        too_long->rfind(
            "推流用户名（PUBLISH_USER）和推流密码（PUBLISH_PASSWORD）太长：编码后共 128 字节", 0),
        0u)
        << *too_long;
    // The name a:b is refused on its own above, so this call and the next show what is reported
    // before it.
    EXPECT_EQ(preset_refusal("10.0.0.300", "room-3", "a:b", std::nullopt),
              server_preset_refusal("10.0.0.300"));
    EXPECT_EQ(preset_refusal("10.0.0.5", "a?b", "a:b", std::nullopt), stream_preset_refusal("a?b"));
}

// SOUND after everything else, and only when given.
TEST(Presets, SoundIsCheckedLast) {
    EXPECT_FALSE(preset_refusal("10.0.0.5", "room-3", "u", "p", "0"));
    EXPECT_FALSE(preset_refusal(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "1"));
    EXPECT_EQ(preset_refusal(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "on"),
              sound_preset_refusal("on"));
    EXPECT_EQ(preset_refusal(std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""),
              sound_preset_refusal(""));
    EXPECT_EQ(preset_refusal(std::nullopt, std::nullopt, "a:b", std::nullopt, "on"),
              "推流用户名（PUBLISH_USER）不能含有“:”。");
    EXPECT_EQ(preset_refusal("10.0.0.5", "a?b", std::nullopt, std::nullopt, "on"),
              stream_preset_refusal("a?b"));
}
