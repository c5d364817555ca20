#include "core/rtsp_auth.h"

#include <algorithm>
#include <charconv>

#include "platform/platform.h"

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The parameters of one challenge ("realm=\"room\", nonce=\"1f\", qop=auth"), as
// name and value pairs, quoted strings unquoted.
std::vector<std::pair<std::string, std::string>> parameters(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> found;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ',')) ++at;
        std::size_t equals = text.find('=', at);
        if (equals == std::string_view::npos) break;
        std::string name(trimmed(text.substr(at, equals - at)));
        std::transform(name.begin(), name.end(), name.begin(), lower);
        at = equals + 1;
        while (at < text.size() && text[at] == ' ') ++at;
        std::string value;
        if (at < text.size() && text[at] == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\' && at + 1 < text.size()) ++at;
                value += text[at];
            }
            ++at;
        } else {
            std::size_t comma = std::min(text.find(',', at), text.size());
            value = trimmed(text.substr(at, comma - at));
            at = comma;
        }
        found.emplace_back(std::move(name), std::move(value));
    }
    return found;
}

// `text` as a quoted string's inside.
std::string quoted(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::optional<std::string> md5_hex(std::string_view bytes) {
    auto digest = platform::md5(bytes);
    if (!digest) return std::nullopt;
    std::string hex;
    for (std::uint8_t byte : *digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 0xF];
    }
    return hex;
}

std::string base64(std::string_view bytes) {
    constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16;
        if (at + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[at + 1]) << 8;
        if (at + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[at + 2]);
        out += digits[(group >> 18) & 63];
        out += digits[(group >> 12) & 63];
        out += at + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
        out += at + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return out;
}

}  // namespace

std::vector<std::string_view> header_values(std::string_view message, std::string_view name) {
    std::vector<std::string_view> values;
    std::size_t head_end = message.find("\r\n\r\n");
    std::string_view head =
        message.substr(0, head_end == std::string_view::npos ? message.size() : head_end);
    // The first line is the status or request line, never a header.
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos && at < head.size();) {
        at += 2;
        std::size_t end = std::min(head.find("\r\n", at), head.size());
        std::string_view line = head.substr(at, end - at);
        at = end;
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && same_word(line.substr(0, colon), name))
            values.push_back(trimmed(line.substr(colon + 1)));
    }
    return values;
}

std::optional<int> reply_status(std::string_view reply) {
    constexpr std::string_view version = "RTSP/1.0 ";
    if (!reply.starts_with(version) || reply.size() < version.size() + 3) return std::nullopt;
    int status = 0;
    const char* first = reply.data() + version.size();
    auto [end, error] = std::from_chars(first, first + 3, status);
    if (error != std::errc() || end != first + 3) return std::nullopt;
    return status;
}

std::optional<AuthChallenge> challenge_of(std::string_view reply) {
    if (reply_status(reply) != 401) return std::nullopt;
    std::optional<AuthChallenge> basic;
    for (std::string_view value : header_values(reply, "www-authenticate")) {
        std::size_t space = std::min(value.find(' '), value.size());
        std::string_view scheme = value.substr(0, space);
        auto given = parameters(value.substr(space));
        auto param = [&](std::string_view name) -> std::string {
            for (const auto& [key, v] : given)
                if (key == name) return v;
            return {};
        };
        if (same_word(scheme, "basic")) {
            if (!basic)
                basic = AuthChallenge{AuthChallenge::Scheme::basic, param("realm"), {}, {}, false};
            continue;
        }
        if (!same_word(scheme, "digest")) continue;
        std::string algorithm = param("algorithm");
        if (!algorithm.empty() && !same_word(algorithm, "md5")) continue;
        std::string nonce = param("nonce");
        if (nonce.empty()) continue;
        // qop is a list ("auth,auth-int"); only auth is spoken here.
        std::string qop = param("qop");
        bool qop_auth = false;
        bool qop_other = false;
        for (std::size_t at = 0; at <= qop.size() && !qop.empty();) {
            std::size_t comma = std::min(qop.find(',', at), qop.size());
            std::string_view token = trimmed(std::string_view(qop).substr(at, comma - at));
            (same_word(token, "auth") ? qop_auth : qop_other) = true;
            at = comma + 1;
        }
        if (qop_other && !qop_auth) continue;
        return AuthChallenge{AuthChallenge::Scheme::digest, param("realm"), std::move(nonce),
                             param("opaque"), qop_auth};
    }
    return basic;
}

std::optional<std::string> authorization(const AuthChallenge& challenge, std::string_view method,
                                         std::string_view uri, std::string_view user,
                                         std::string_view password, std::string_view cnonce) {
    const std::string colon = ":";
    if (challenge.scheme == AuthChallenge::Scheme::basic)
        return "Basic " + base64(std::string(user) + colon + std::string(password));
    auto a1 = md5_hex(std::string(user) + colon + challenge.realm + colon + std::string(password));
    auto a2 = md5_hex(std::string(method) + colon + std::string(uri));
    if (!a1 || !a2) return std::nullopt;
    constexpr std::string_view count = "00000001";
    std::string middle = challenge.qop_auth ? std::string(count) + colon + std::string(cnonce) +
                                                  colon + "auth" + colon
                                            : std::string();
    auto response = md5_hex(*a1 + colon + challenge.nonce + colon + middle + *a2);
    if (!response) return std::nullopt;
    std::string header = "Digest username=\"" + quoted(user) + "\", realm=\"" +
                         quoted(challenge.realm) + "\", nonce=\"" + quoted(challenge.nonce) +
                         "\", uri=\"" + quoted(uri) + "\", response=\"" + *response + "\"";
    if (!challenge.opaque.empty()) header += ", opaque=\"" + quoted(challenge.opaque) + "\"";
    header += ", algorithm=MD5";
    if (challenge.qop_auth)
        header += ", qop=auth, nc=" + std::string(count) + ", cnonce=\"" + quoted(cnonce) + "\"";
    return header;
}
