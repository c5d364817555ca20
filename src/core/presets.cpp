#include "core/presets.h"

#include "core/addresses.h"
#include "core/credentials.h"
#include "core/socket_address.h"

namespace {

// The value as the message quotes it: a control character would garble the
// installer's message box or log line.
std::string quoted(std::string_view value) {
    std::string out = "“";
    for (char c : value) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return out + "”";
}

bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// The first character of `text` as the message shows it: a space named, a byte
// of a multi-byte character with the rest of that character.
std::string first_character(std::string_view text) {
    if (text[0] == ' ') return "空格";
    if (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f) return "控制字符";
    std::size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        ++length;
    return quoted(text.substr(0, length));
}

}  // namespace

std::optional<std::string> server_preset_refusal(std::string_view server) {
    const std::string what = "服务器地址（SERVER）";
    if (server.empty()) return what + "不能为空。";
    if (parse_socket_address(std::string(server) + ":" + std::to_string(rtsp_port)))
        return std::nullopt;
    // An address with a port the push would read as another host.
    if (parse_socket_address(server))
        return what + quoted(server) + "无效：只填写地址，不要带端口（端口固定为 " +
               std::to_string(rtsp_port) + "）。";
    return what + quoted(server) +
           "无效：须为 IPv4 地址（四个 0-255 的十进制数，如 10.0.0.5）或方括号中的 IPv6 "
           "地址（如 [fe80::1%3]），不能是主机名。";
}

std::optional<std::string> stream_preset_refusal(std::string_view stream) {
    const std::string what = "推流路径（STREAM）";
    if (stream.empty()) return what + "不能为空。";
    std::string_view rest = stream;
    for (;;) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (part.empty())
            return what + quoted(stream) +
                   "无效：“/”只能用在两段名称之间，不能在开头、结尾或连用。";
        // URL resolution drops or climbs such a part: the server would see another name.
        if (part == "." || part == "..")
            return what + quoted(stream) + "无效：不能有只由“.”或“..”组成的一段。";
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (!unreserved(part[i]))
                return what + quoted(stream) + "无效：不能含有" + first_character(part.substr(i)) +
                       "；只能用字母、数字和 - _ . ~，以及两段之间的 /。";
        }
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
}

std::optional<std::string> sound_preset_refusal(std::string_view sound) {
    const std::string what = "推送电脑声音（SOUND）";
    if (sound.empty()) return what + "不能为空。";
    if (sound == "0" || sound == "1") return std::nullopt;
    return what + quoted(sound) + "无效：只能为 0（不推送电脑声音）或 1（推送，默认）。";
}

std::optional<std::string> preset_refusal(std::optional<std::string_view> server,
                                          std::optional<std::string_view> stream,
                                          std::optional<std::string_view> user,
                                          std::optional<std::string_view> password,
                                          std::optional<std::string_view> sound) {
    if (server) {
        if (auto refusal = server_preset_refusal(*server)) return refusal;
    }
    if (stream) {
        if (auto refusal = stream_preset_refusal(*stream)) return refusal;
    }
    if (auto refusal =
            credentials_refusal(user.value_or(""), password.value_or(""),
                                "推流用户名（PUBLISH_USER）", "推流密码（PUBLISH_PASSWORD）"))
        return refusal;
    if (sound) return sound_preset_refusal(*sound);
    return std::nullopt;
}
