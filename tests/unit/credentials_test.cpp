#include "core/credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/addresses.h"
#include "core/ffmpeg_arguments.h"
#include "core/log_line.h"

namespace {

TEST(Credentials, EncodedAsFfmpegDecodesThem) {
    struct Case {
        std::string user, password, userinfo;
    } cases[] = {
        {"", "", ""},
        {"presenter", "", "presenter@"},
        {"", "secret", ":secret@"},
        {"a-b.c_d~e", "AZaz09", "a-b.c_d~e:AZaz09@"},
        {"讲台", "p@ss:w/rd%#? x", "%E8%AE%B2%E5%8F%B0:p%40ss%3Aw%2Frd%25%23%3F%20x@"},
        {"u", std::string("\x01\x7f\xff", 3), "u:%01%7F%FF@"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(userinfo(c.user, c.password), c.userinfo) << c.user << " / " << c.password;
    }
}

TEST(Credentials, PushTargetCarriesThemAndTheShownAddressNever) {
    Config config{"127.0.0.1", "/usr/bin/ffmpeg", "screen"};
    EXPECT_EQ(push_target(config), "rtsp://127.0.0.1:8554/screen") << "none: as always";
    config.publish_user = "room 1";
    config.publish_password = "密@码";
    EXPECT_EQ(push_target(config), "rtsp://room%201:%E5%AF%86%40%E7%A0%81@127.0.0.1:8554/screen");
    EXPECT_EQ(push_address(config), "rtsp://127.0.0.1:8554/screen");
    EXPECT_EQ(viewer_address(config), "http://127.0.0.1:8889/webrtc.html?src=screen");
    EXPECT_EQ(ffmpeg_arguments(config).back(), push_target(config)) << "FFmpeg gets them";
}

TEST(Credentials, RefusedWhenFfmpegCannotUseThem) {
    const std::string at_limit(max_userinfo_bytes - 2, 'a');  // "a:" + this = 127 bytes
    struct Case {
        std::string user, password;
        bool refused;
        std::string says;
    } cases[] = {
        {"", "", false, ""},
        {"presenter", "p@ss:w/rd%#? 中", false, ""},
        {"a", at_limit, false, ""},
        {"a", at_limit + "b", true, "128 字节"},
        // "%" takes three bytes encoded: 42 of them are 126 bytes, with "a:" 128.
        {"a", std::string(42, '%'), true, "128 字节"},
        {"a", std::string(41, '%') + "bb", false, ""},
        {"user:name", "x", true, "不能含有“:”"},
        {"user\tname", "x", true, "控制字符"},
        {std::string("u\x7f", 2), "x", true, "控制字符"},
        {std::string(130, 'u'), "", true, "130 字节"},
    };
    for (const Case& c : cases) {
        auto refusal = credentials_refusal(c.user, c.password);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.user << " / " << c.password;
        if (refusal) {
            EXPECT_NE(refusal->find(c.says), std::string::npos) << *refusal;
        }
    }
    EXPECT_EQ(*credentials_refusal("a:b", "", "PUBLISH_USER"), "PUBLISH_USER不能含有“:”。");
}

TEST(Credentials, RedactionTakesOutEveryFormOfThePassword) {
    const std::string password = "p@ss 中";
    const std::string encoded = percent_encode(password);
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"nothing secret", "nothing secret"},
        {"typed " + password + " twice " + password, "typed *** twice ***"},
        {"[tcp @ 0x1] rtsp://u:" + encoded + "@127.0.0.1:8554/screen: Server returned 401",
         "[tcp @ 0x1] rtsp://u:***@127.0.0.1:8554/screen: Server returned 401"},
        // Any address's password, even one that is not the saved one (an older push's).
        {"rtsp://other:Zm9v%25@[::1]:8554/s x", "rtsp://other:***@[::1]:8554/s x"},
        {"rtsp://127.0.0.1:8554/a@b", "rtsp://127.0.0.1:8554/a@b"},
        {"rtsp://user@127.0.0.1:8554/s", "rtsp://user@127.0.0.1:8554/s"},
        // A line cut inside the password loses the start that is left.
        {"rtsp://u:" + encoded.substr(0, 7), "rtsp://u:***"},
        {"cut p@s", "cut ***"},
    };
    for (const Case& c : cases) EXPECT_EQ(redacted(c.text, password), c.expected) << c.text;
    EXPECT_EQ(redacted("rtsp://u:x%41@h/ and x", ""), "rtsp://u:***@h/ and x") << "no password";
}

}  // namespace

namespace {

std::vector<std::string> echoed;
void record(std::string_view line) {
    echoed.emplace_back(line);
}

// The window's line and the support log both get it without the password.
TEST(Credentials, LogLineHidesThePasswordFromTheWindowAndTheSupportLog) {
    echoed.clear();
    LogLine log;
    log.echo_to(record);
    log.hide("s3cr%t");
    log = "日志: 错误 - FFmpeg报错: rtsp://u:s3cr%25t@127.0.0.1:8554/screen: s3cr%t";
    const std::string expected = "日志: 错误 - FFmpeg报错: rtsp://u:***@127.0.0.1:8554/screen: ***";
    EXPECT_EQ(log.str(), expected);
    EXPECT_EQ(echoed, std::vector<std::string>{expected});
}

}  // namespace
