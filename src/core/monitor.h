// Reachability probe and the status monitor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/socket_address.h"
#include "platform/platform.h"

// Whether the server accepts a TCP connection on port 8554 within 2 seconds.
bool check_server(const std::string& server_ip);

// Which of the monitors started with it is the current one. Copies share the
// answer: the window drops reports of any other, and a monitor that is no longer
// current stops.
class MonitorGenerations {
  public:
    std::uint64_t current() const { return current_->load(); }
    // The generation of a monitor about to start; every earlier one is retired.
    std::uint64_t next() { return current_->fetch_add(1) + 1; }

  private:
    std::shared_ptr<std::atomic<std::uint64_t>> current_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Starts a detached monitor thread for these values, reporting on `tx` as the
// new current monitor of `monitors`.
void start_monitor(Sender tx, MonitorGenerations monitors, std::string server_ip,
                   std::string ffmpeg_path);
