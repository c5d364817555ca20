#include "core/monitor.h"

#include <thread>

#include "core/addresses.h"

namespace {

constexpr std::chrono::milliseconds probe_timeout{2000};
constexpr std::chrono::seconds monitor_pause{3};

}  // namespace

bool check_server(const std::string& server_ip) {
    auto address = parse_socket_address(server_ip + ":" + std::to_string(rtsp_port));
    return address && platform::tcp_probe(*address, probe_timeout);
}

void start_monitor(Sender tx, MonitorGenerations monitors, std::string server_ip,
                   std::string ffmpeg_path) {
    std::uint64_t generation = monitors.next();
    std::thread([tx = std::move(tx), monitors = std::move(monitors),
                 server_ip = std::move(server_ip), ffmpeg_path = std::move(ffmpeg_path),
                 generation] {
        // A newer monitor retires this one: it stops at the next step it reaches,
        // so it neither probes nor reports on the server the user has left.
        auto retired = [&] { return monitors.current() != generation; };
        while (!retired()) {
            Message::Status status{};
            status.monitor = generation;
            status.ffmpeg_found = platform::path_exists(ffmpeg_path);
            // Two connection attempts, not one answer shown twice: the server and
            // port lines can differ when the server comes or goes between them.
            status.server_reachable = check_server(server_ip);
            if (retired()) break;
            status.port_open = check_server(server_ip);
            // A report that slips past this check is dropped by the intake, which
            // knows the current generation too.
            if (retired()) break;
            tx.send(Message{status});
            std::this_thread::sleep_for(monitor_pause);
        }
    }).detach();
}
