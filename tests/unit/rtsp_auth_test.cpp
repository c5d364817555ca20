// Answering a server's challenge: the challenges read from a 401, and the
// answers checked against the worked examples of the RFCs and FFmpeg's.
#include "core/rtsp_auth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Scheme = AuthChallenge::Scheme;

// Each header passed in must bring its own CRLF: the last "\r\n" added here is the blank line that
// ends the headers. With "" the reply is a 401 that carries no challenge at all.
std::string unauthorized(const std::string& headers) {
    return "RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\n" + headers + "\r\n";
}

TEST(RtspAuth, ChallengeReadFromA401) {
    // The fields in order are scheme, realm, nonce, opaque, and whether qop=auth is offered; the
    // list "auth-int,auth" sets that last one to true. Three rows expect this same value, so
    // quoting, stale=FALSE and the order of the headers must leave no trace in it.
    const AuthChallenge digest{Scheme::digest, "room", "5ca1ab1e", "", false};
    const AuthChallenge basic{Scheme::basic, "room", "", "", false};
    const struct {
        const char* name;
        // The whole reply, not just its headers, as two rows cannot use unauthorized(): one has a
        // 200 status, the other puts its challenge after the blank line, as a body of 33 bytes,
        // CRLF included.
        std::string reply;
        // Empty when nothing in the reply can be answered, be it a missing nonce, an unknown
        // scheme or a qop without auth.
        std::optional<AuthChallenge> challenge;
    } cases[] = {
        {"Basic", unauthorized("WWW-Authenticate: Basic realm=\"room\"\r\n"), basic},
        {"Digest", unauthorized("WWW-Authenticate: Digest realm=\"room\", nonce=\"5ca1ab1e\"\r\n"),
         digest},
        {"Digest with qop, opaque and MD5 named, any case",
         unauthorized(
             "www-authenticate: DIGEST realm=\"r\\\"1\", nonce=\"n\", qop=\"auth-int,auth\", "
             "opaque=\"o p\", algorithm=md5\r\n"),
         AuthChallenge{Scheme::digest, "r\"1", "n", "o p", true}},
        {"unquoted values",
         unauthorized("WWW-Authenticate: Digest realm=room,nonce=5ca1ab1e , stale=FALSE\r\n"),
         digest},
        {"Digest preferred, whichever comes first",
         unauthorized("WWW-Authenticate: Basic realm=\"room\"\r\n"
                      "WWW-Authenticate: Digest realm=\"room\", nonce=\"5ca1ab1e\"\r\n"),
         digest},
        {"a Digest not spoken leaves Basic",
         unauthorized("WWW-Authenticate: Digest realm=\"room\", nonce=\"1\", algorithm=SHA-256\r\n"
                      "WWW-Authenticate: Basic realm=\"room\"\r\n"),
         basic},
        {"qop=auth-int alone is not spoken",
         unauthorized("WWW-Authenticate: Digest realm=\"room\", nonce=\"1\", qop=\"auth-int\"\r\n"),
         std::nullopt},
        {"Digest without a nonce", unauthorized("WWW-Authenticate: Digest realm=\"room\"\r\n"),
         std::nullopt},
        {"another scheme", unauthorized("WWW-Authenticate: Bearer realm=\"room\"\r\n"),
         std::nullopt},
        {"no challenge", unauthorized(""), std::nullopt},
        {"not a 401", "RTSP/1.0 200 OK\r\nWWW-Authenticate: Basic realm=\"room\"\r\n\r\n",
         std::nullopt},
        {"a challenge in the body is none",
         "RTSP/1.0 401 Unauthorized\r\nContent-Length: 33\r\n\r\nWWW-Authenticate: Basic "
         "realm=x\r\n",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(challenge_of(c.reply), c.challenge) << c.name;
}

// The arguments after the challenge are method, URI, user, password and client nonce. Basic
// encodes only "user:password", so its rows can pass any method and URI; Digest hashes both, and
// uses the client nonce only with qop.
TEST(RtspAuth, AnswersAreThoseTheServerChecks) {
    // RFC 7617's example; and padding of each length.
    EXPECT_EQ(authorization({Scheme::basic, "WallyWorld", "", "", false}, "DESCRIBE", "rtsp://h/s",
                            "Aladdin", "open sesame", ""),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // "a:" is 2 bytes, which leaves one "="; the 19 bytes of the example above leave two.
    EXPECT_EQ(authorization({Scheme::basic, "", "", "", false}, "DESCRIBE", "u", "a", "", ""),
              "Basic YTo=");
    // "ab:" is exactly 3 bytes, so there is no padding.
    EXPECT_EQ(authorization({Scheme::basic, "", "", "", false}, "DESCRIBE", "u", "ab", "", ""),
              "Basic YWI6");
    // The user name is 6 bytes in UTF-8, making 16 with the colon and password, hence "==". The
    // "+" in the result belongs to the standard Base64 alphabet; the URL-safe one would give "-".
    EXPECT_EQ(
        authorization({Scheme::basic, "", "", "", false}, "DESCRIBE", "u", "讲台", "p@ss w%rd", ""),
        "Basic 6K6y5Y+wOnBAc3MgdyVyZA==");
    // RFC 2617's worked example, with qop=auth.
    EXPECT_EQ(
        authorization({Scheme::digest, "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                       "5ccc069c403ebaf9f0171e9517f40e41", true},
                      "GET", "/dir/index.html", "Mufasa", "Circle Of Life", "0a4f113b"),
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
        "response=\"6629fae49393a05397450978507c4ef1\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=MD5, qop=auth, nc=00000001, "
        "cnonce=\"0a4f113b\"");
    // Without qop, the pair as UTF-8; a quote in the user name escaped, hashed as it is.
    EXPECT_EQ(
        authorization({Scheme::digest, "room", "5ca1ab1e", "", false}, "DESCRIBE",
                      "rtsp://127.0.0.1:8554/screen", "讲\"台", "p@ss w%rd", "unused"),
        "Digest username=\"讲\\\"台\", realm=\"room\", nonce=\"5ca1ab1e\", "
        "uri=\"rtsp://127.0.0.1:8554/screen\", response=\"418d47206226b8d8fd41868531b52280\", "
        "algorithm=MD5");
}

}  // namespace
