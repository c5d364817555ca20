// Answering an RTSP server's challenge: a 401 reply names how it wants a user
// name and password (Basic, or Digest with MD5, with or without qop=auth), and
// the request sent again carries them in an Authorization header, made as
// FFmpeg makes it for the push, so a server that takes the push takes it too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The values of every header `name` (any case) in the head of `message`, in order.
std::vector<std::string_view> header_values(std::string_view message, std::string_view name);

// The status code of an RTSP reply, if it starts as one.
std::optional<int> reply_status(std::string_view reply);

// What a server's challenge asks for.
struct AuthChallenge {
    enum class Scheme { basic, digest };
    Scheme scheme = Scheme::basic;
    std::string realm;
    std::string nonce;   // digest
    std::string opaque;  // digest, where given: sent back as it came
    bool qop_auth = false;
    friend bool operator==(const AuthChallenge&, const AuthChallenge&) = default;
};

// The challenge of a 401 reply this answers: Digest where offered with MD5 (or no
// algorithm named), else Basic; nothing for a reply that is no 401, offers
// neither, or only what this does not speak.
std::optional<AuthChallenge> challenge_of(std::string_view reply);

// The value of the Authorization header answering `challenge` for `method` on
// `uri` with the pair, as typed (UTF-8); `cnonce`, a fresh random text, where the
// challenge asks for qop=auth. Nothing where the system has no MD5.
std::optional<std::string> authorization(const AuthChallenge& challenge, std::string_view method,
                                         std::string_view uri, std::string_view user,
                                         std::string_view password, std::string_view cnonce);
