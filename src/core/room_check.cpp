#include "core/room_check.h"

#include <algorithm>
#include <charconv>
#include <random>
#include <utility>
#include <vector>

#include "core/addresses.h"
#include "core/rtsp_auth.h"
#include "core/socket_address.h"

namespace {

constexpr std::string_view session_prefix = "Tessaline ";
constexpr std::size_t reply_limit = 64 * 1024;

bool is_hex(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

std::optional<std::int64_t> number_of(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

}  // namespace

std::string new_window_id() {
    std::random_device device;
    std::uint64_t id = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    char digits[17];
    for (int i = 15; i >= 0; --i, id >>= 4) digits[i] = "0123456789abcdef"[id & 0xF];
    digits[16] = '\0';
    return digits;
}

std::string session_name(const PushClaim& claim) {
    return std::string(session_prefix) + claim.window + " " + std::to_string(claim.click_ms);
}

std::optional<PushClaim> claim_of_session(std::string_view name) {
    if (!name.starts_with(session_prefix)) return std::nullopt;
    name.remove_prefix(session_prefix.size());
    std::size_t space = name.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view window = name.substr(0, space);
    std::optional<std::int64_t> click = number_of(name.substr(space + 1));
    if (!is_hex(window) || !click) return std::nullopt;
    return PushClaim{std::string(window), *click};
}

std::optional<std::string> describe_request(const Config& config, int cseq,
                                            std::string_view authorization) {
    std::string url = push_address(config);
    auto unsafe = [](char c) { return static_cast<unsigned char>(c) < ' ' || c == '\x7f'; };
    // A free-text setting must not add lines of its own to the request.
    if (std::any_of(url.begin(), url.end(), [&](char c) { return unsafe(c) || c == ' '; }) ||
        std::any_of(authorization.begin(), authorization.end(), unsafe))
        return std::nullopt;
    std::string request = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
                          "\r\nAccept: application/sdp\r\nUser-Agent: Tessaline\r\n";
    if (!authorization.empty()) request += "Authorization: " + std::string(authorization) + "\r\n";
    return request + "\r\n";
}

std::optional<std::string> answer_to_challenge(const Config& config, std::string_view reply,
                                               std::string_view cnonce) {
    if (config.publish_user.empty()) return std::nullopt;
    std::optional<AuthChallenge> challenge = challenge_of(reply);
    if (!challenge) return std::nullopt;
    std::optional<std::string> answer =
        authorization(*challenge, "DESCRIBE", push_address(config), config.publish_user,
                      config.publish_password, cnonce);
    if (!answer) return std::nullopt;
    return describe_request(config, 2, *answer);
}

bool reply_complete(std::string_view reply) {
    std::size_t end = reply.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    std::vector<std::string_view> length = header_values(reply.substr(0, end), "content-length");
    std::optional<std::int64_t> body = length.empty() ? std::int64_t{0} : number_of(length.front());
    return !body || reply.size() - (end + 4) >= static_cast<std::uint64_t>(*body);
}

RoomHolder holder_of_reply(std::string_view reply, const PushClaim& mine) {
    std::optional<int> status = reply_status(reply);
    if (status == 404) return RoomHolder::free;
    if (status != 200) return RoomHolder::unknown;
    std::size_t body = reply.find("\r\n\r\n");
    if (body == std::string_view::npos) return RoomHolder::unknown;
    std::string_view sdp = reply.substr(body + 4);
    std::optional<PushClaim> theirs;
    for (std::size_t at = 0; at < sdp.size();) {
        std::size_t end = sdp.find('\n', at);
        if (end == std::string_view::npos) end = sdp.size();
        std::string_view line = sdp.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("s=")) {
            theirs = claim_of_session(line.substr(2));
            break;
        }
    }
    if (!theirs) return RoomHolder::someone;
    if (theirs->window == mine.window) return RoomHolder::ours;
    // The later click keeps the room; two at the same millisecond, the larger number.
    bool later = theirs->click_ms != mine.click_ms ? theirs->click_ms > mine.click_ms
                                                   : theirs->window > mine.window;
    return later ? RoomHolder::later : RoomHolder::earlier;
}

RoomHolder check_room(const Config& config, const PushClaim& mine,
                      std::chrono::milliseconds timeout) {
    std::optional<std::string> request = describe_request(config);
    auto address = parse_socket_address(config.server_ip + ":" + std::to_string(rtsp_port));
    if (!request || !address) return RoomHolder::unknown;
    // The push's own pair, to its own server, and only in answer to its 401: once,
    // so a pair it refuses is no hand-over, only no answer.
    bool answered = false;
    const std::string cnonce = new_window_id();
    platform::FollowUp answer_challenge =
        [&](std::string_view reply) -> std::optional<std::string> {
        if (std::exchange(answered, true)) return std::nullopt;
        return answer_to_challenge(config, reply, cnonce);
    };
    platform::Exchange answer = platform::tcp_exchange(*address, *request, timeout, reply_limit,
                                                       reply_complete, answer_challenge);
    switch (answer.failure) {
        case platform::Exchange::Failure::none:
            return holder_of_reply(answer.reply, mine);
        case platform::Exchange::Failure::silent:
            return RoomHolder::silent;
        default:
            return RoomHolder::unknown;
    }
}
