/*
 * Turns the publishing user name and password into the part of the push address that holds them,
 * checks the pair beforehand, and strips passwords from text. One percent-encoding serves all
 * three: the address is built with it, the length check measures its result, and the redaction
 * searches for it. Nothing here keeps state between calls.
 */
#include "core/credentials.h"

#include <algorithm>
#include <array>

namespace {

// Takes an unsigned byte, so the bytes of a UTF-8 character, all 0x80 or above, match no range and
// get encoded.
bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// What may stand between "://" and "@" in an address as FFmpeg prints it.
bool userinfo_char(unsigned char c) {
    constexpr std::string_view others = "%!$&'()*+,;=:";
    return unreserved(c) || others.find(static_cast<char>(c)) != std::string_view::npos;
}

// The password part of every "scheme://user:password@" in `text` as "***".
std::string without_address_passwords(std::string_view text) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = text.find("://"); at != std::string_view::npos;
         at = text.find("://", at + 3)) {
        std::size_t start = at + 3;
        std::size_t end = start;
        while (end < text.size() && userinfo_char(static_cast<unsigned char>(text[end]))) ++end;
        if (end == text.size() || text[end] != '@') continue;
        std::size_t colon = text.find(':', start);
        if (colon >= end) continue;
        out.append(text.substr(done, colon + 1 - done));
        out.append(hidden_password);
        done = end;
    }
    out.append(text.substr(done));
    return out;
}

}  // namespace

std::string percent_encode(std::string_view text) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            // High half first: a space, 0x20, becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string userinfo(std::string_view user, std::string_view password) {
    if (user.empty() && password.empty()) return {};
    std::string out = percent_encode(user);
    // A ":" inside either value is encoded as "%3A", so the separator is the only bare one.
    if (!password.empty()) out += ":" + percent_encode(password);
    return out + "@";
}

std::optional<std::string> credentials_refusal(std::string_view user, std::string_view password,
                                               std::string_view user_name,
                                               std::string_view password_name) {
    std::string why(user_name);
    if (user.find(':') != std::string_view::npos) return why += "不能含有“:”。";
    if (std::any_of(user.begin(), user.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return why += "不能含有控制字符。";
    // Without its "@".
    std::size_t bytes = std::max<std::size_t>(userinfo(user, password).size(), 1) - 1;
    if (bytes <= max_userinfo_bytes) return std::nullopt;
    static_assert(max_userinfo_bytes == 127, "the message names it");
    why += "和";
    why += password_name;
    why += "太长：编码后共 " + std::to_string(bytes) +
           " 字节，FFmpeg 最多只能用 127 字节（中文字符和符号每个占 3 到 9 字节），请改短。";
    return why;
}

std::string redacted(std::string_view text, std::string_view password) {
    // An empty form would match everywhere and advance by nothing, so the loop below would never
    // end.
    if (password.empty()) return without_address_passwords(text);
    std::string encoded = percent_encode(password);
    // The longer form first, so that one holding the other is taken whole.
    std::array<std::string_view, 2> forms{encoded, password};
    if (forms[1].size() > forms[0].size()) std::swap(forms[0], forms[1]);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::string_view rest = text.substr(at);
        // With the password "%", encoded "%25", trying the short form first would leave "25"
        // behind.
        auto whole = std::find_if(forms.begin(), forms.end(),
                                  [&](std::string_view form) { return rest.starts_with(form); });
        if (whole != forms.end()) {
            out.append(hidden_password);
            at += whole->size();
            continue;
        }
        // The start of one at the very end: what a cut left of it.
        auto cut = std::find_if(forms.begin(), forms.end(), [&](std::string_view form) {
            // Three bytes are enough, fewer for a password under four: of "secret", a final "sec"
            // is hidden but "se" stays.
            return rest.size() >= std::min<std::size_t>(3, form.size() - 1) && !rest.empty() &&
                   rest.size() < form.size() && form.starts_with(rest);
        });
        if (cut != forms.end()) {
            out.append(hidden_password);
            break;
        }
        out += text[at++];
    }
    // Runs last, because a raw password with "/" or "@" would stop the address scan early; a "***"
    // already put in stays as it is.
    return without_address_passwords(out);
}
