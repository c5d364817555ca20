#include "core/monitor.h"

#include <boost/lockfree/queue.hpp>
#include <charconv>
#include <thread>

#include "app/app_state.h"
#include "core/stream_control.h"

namespace channel_detail {

struct Shared {
    // Linearizable, so the order of sends across senders is kept; grows as needed.
    boost::lockfree::queue<Message> queue{64};
    std::atomic<bool> receiver_alive{true};
    std::atomic<std::uint64_t> monitor_generation{0};
    std::function<void()> wake;
};

}  // namespace channel_detail

std::pair<Sender, Receiver> open_channel(std::function<void()> wake) {
    auto shared = std::make_shared<channel_detail::Shared>();
    shared->wake = std::move(wake);
    return {Sender(shared), Receiver(shared)};
}

bool Sender::send(const Message& message) const {
    if (!shared_->receiver_alive.load()) return false;
    if (!shared_->queue.push(message)) return false;
    if (shared_->wake) shared_->wake();
    return true;
}

std::uint64_t Sender::current_monitor() const {
    return shared_->monitor_generation.load();
}
std::uint64_t Sender::begin_monitor() const {
    return shared_->monitor_generation.fetch_add(1) + 1;
}

Receiver::~Receiver() {
    if (shared_) shared_->receiver_alive.store(false);
}

std::optional<Message> Receiver::try_recv() {
    Message message;
    if (shared_->queue.pop(message)) return message;
    return std::nullopt;
}

std::uint64_t Receiver::current_monitor() const {
    return shared_->monitor_generation.load();
}

namespace {

constexpr std::uint16_t rtsp_port = 8554;
constexpr std::chrono::milliseconds probe_timeout{2000};
constexpr std::chrono::seconds monitor_pause{3};

std::optional<std::uint8_t> parse_octet(std::string_view s) {
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::optional<std::uint32_t> parse_decimal(std::string_view s, std::uint32_t max) {
    if (s.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t next = std::uint64_t{value} * 10 + static_cast<std::uint32_t>(c - '0');
        if (next > max) return std::nullopt;
        value = static_cast<std::uint32_t>(next);
    }
    return value;
}

}  // namespace

std::optional<platform::SocketAddress> parse_socket_address(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_decimal(text.substr(colon + 1), 65535);
    if (!port) return std::nullopt;
    std::string_view host = text.substr(0, colon);

    platform::SocketAddress address;
    address.port = static_cast<std::uint16_t>(*port);
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return std::nullopt;
        host = host.substr(1, host.size() - 2);
        if (auto percent = host.find('%'); percent != std::string_view::npos) {
            auto zone = parse_decimal(host.substr(percent + 1), 0xFFFFFFFFu);
            if (!zone) return std::nullopt;
            address.scope_id = *zone;
            host = host.substr(0, percent);
        }
        // Only hexadecimal digits, colons and an embedded dotted IPv4 tail.
        if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
            return std::nullopt;
        auto bytes = platform::parse_ipv6(host);
        if (!bytes) return std::nullopt;
        address.v6 = true;
        address.bytes = *bytes;
        return address;
    }
    for (int i = 0; i < 4; ++i) {
        auto dot = host.find('.');
        if ((i < 3) == (dot == std::string_view::npos)) return std::nullopt;
        auto octet = parse_octet(host.substr(0, dot));
        if (!octet) return std::nullopt;
        address.bytes[static_cast<std::size_t>(i)] = *octet;
        host = i < 3 ? host.substr(dot + 1) : std::string_view{};
    }
    return address;
}

bool check_server(const std::string& server_ip) {
    auto address = parse_socket_address(server_ip + ":" + std::to_string(rtsp_port));
    return address && platform::tcp_probe(*address, probe_timeout);
}

void start_monitor(Sender tx, std::string server_ip, std::string ffmpeg_path) {
    std::uint64_t generation = tx.begin_monitor();
    std::thread([tx = std::move(tx), server_ip = std::move(server_ip),
                 ffmpeg_path = std::move(ffmpeg_path), generation] {
        // A newer monitor retires this one: it stops at the next step it reaches,
        // so it neither probes nor reports on the server the user has left.
        auto retired = [&] { return tx.current_monitor() != generation; };
        while (!retired()) {
            Message::Status status{};
            status.ffmpeg_found = platform::path_exists(ffmpeg_path);
            status.server_reachable = check_server(server_ip);
            if (retired()) break;
            status.port_open = check_server(server_ip);
            // A report that slips past this check is dropped by the intake, which
            // knows the newest generation too.
            if (retired()) break;
            tx.send(Message{status, generation});
            std::this_thread::sleep_for(monitor_pause);
        }
    }).detach();
}

void apply_messages(CorvaneApp& app) {
    while (auto message = app.rx.try_recv()) {
        if (auto* status = std::get_if<Message::Status>(&message->body)) {
            // A report queued by a monitor that has since been retired is stale.
            if (message->monitor != app.rx.current_monitor()) continue;
            app.ffmpeg_found = status->ffmpeg_found;
            app.server_reachable = status->server_reachable;
            app.port_open = status->port_open;
        } else if (auto* ended = std::get_if<Message::StreamEnded>(&message->body)) {
            handle_stream_ended(app, *ended);
        }
    }
}
