// IP addresses in their text forms, read the same way on every system.
#include <algorithm>
#include <charconv>

#include "platform/platform.h"

namespace platform {
namespace {

// One decimal octet: 0 to 255, no leading zero, no sign.
std::optional<std::uint8_t> parse_octet(std::string_view s) {
    // At most three characters keeps the value within 999, so the conversion cannot overflow; "0"
    // passes, "01" does not.
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character that is no digit: "1a" gives 1 but leaves end short
    // of the text, so it is refused.
    if (ec != std::errc{} || end != s.data() + s.size() || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// One group of one to four hexadecimal digits.
std::optional<std::uint16_t> parse_group(std::string_view s) {
    if (s.empty() || s.size() > 4) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    // Base 16 takes no prefix: "0x1" stops at the x and is refused. Four digits reach 0xFFFF at
    // most, so the cast below loses nothing.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto dot = text.find('.');
        // A dot must follow the first three octets and none the fourth: "1.2.3" fails at i = 2,
        // "1.2.3.4.5" at i = 3.
        if ((i < 3) == (dot == std::string_view::npos)) return std::nullopt;
        auto octet = parse_octet(text.substr(0, dot));
        if (!octet) return std::nullopt;
        bytes[i] = *octet;
        text = i < 3 ? text.substr(dot + 1) : std::string_view{};
    }
    return bytes;
}

// Groups are stored from byte 0 onwards as if "::" were not there; gap keeps its place, and the
// bytes after it move to the end once their number is known.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    std::optional<std::size_t> gap;  // where "::" stands, in bytes
    std::size_t at = 0;
    if (text.starts_with("::")) {
        gap = 0;
        at = 2;
        if (at == text.size()) return bytes;
    } else if (text.starts_with(':')) {
        return std::nullopt;
    }
    for (;;) {
        std::size_t end = std::min(text.find(':', at), text.size());
        std::string_view group = text.substr(at, end - at);
        if (group.find('.') != std::string_view::npos) {
            // A dotted IPv4 tail fills the last four bytes.
            auto v4 = parse_ipv4(group);
            // The dotted part must come last and find four bytes free, so at most twelve may be
            // filled before it.
            if (!v4 || end != text.size() || filled + 4 > bytes.size()) return std::nullopt;
            std::copy(v4->begin(), v4->end(), bytes.begin() + static_cast<std::ptrdiff_t>(filled));
            filled += 4;
            break;
        }
        auto value = parse_group(group);
        if (!value || filled + 2 > bytes.size()) return std::nullopt;
        bytes[filled++] = static_cast<std::uint8_t>(*value >> 8);
        bytes[filled++] = static_cast<std::uint8_t>(*value & 0xFF);
        if (end == text.size()) break;
        at = end + 1;
        if (at < text.size() && text[at] == ':') {
            if (gap) return std::nullopt;
            gap = filled;
            // A text may end in "::", as "1::" does, but not in a single colon. In "1:::2" the
            // third colon makes an empty group, which parse_group refuses.
            if (++at == text.size()) break;
        } else if (at == text.size()) {
            return std::nullopt;
        }
    }
    if (!gap) {
        if (filled != bytes.size()) return std::nullopt;
        return bytes;
    }
    // "::" stands for at least one group of zeros.
    if (filled == bytes.size()) return std::nullopt;
    auto first = bytes.begin() + static_cast<std::ptrdiff_t>(*gap);
    // For "1::2", gap is 2 and filled is 4: bytes 2 and 3 move to 14 and 15, then bytes 2 to 13
    // are zeroed. Copying backward keeps overlapping ranges intact.
    std::copy_backward(first, bytes.begin() + static_cast<std::ptrdiff_t>(filled), bytes.end());
    std::fill(first, first + static_cast<std::ptrdiff_t>(bytes.size() - filled), 0);
    return bytes;
}

}  // namespace platform
