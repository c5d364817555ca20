// Reachability probe and the status monitor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/socket_address.h"
#include "platform/platform.h"

// Whether the server accepts a TCP connection on port 8554 within 2 seconds.
bool check_server(const std::string& server_ip);

// Which of the monitors started with it is the current one, and whether they
// should look again sooner. Copies share both: the window drops reports of any
// other, and a monitor that is no longer current stops.
class MonitorGenerations {
  public:
    std::uint64_t current() const { return shared_->current.load(); }
    // The generation of a monitor about to start; every earlier one is retired.
    std::uint64_t next() { return shared_->current.fetch_add(1) + 1; }

    // Set while a push waits for its server: the pause between passes is then
    // brief, so its return is seen within a second or so of the probe that finds it.
    void look_sooner(bool sooner);
    bool looking_sooner() const;
    // The monitor's pause after a pass: `full`, or `brief` once look_sooner is set,
    // also when it is set during the pause.
    void pause(std::chrono::milliseconds full, std::chrono::milliseconds brief) const;

  private:
    struct Shared {
        std::atomic<std::uint64_t> current{0};
        std::mutex mutex;
        std::condition_variable changed;
        bool sooner = false;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Starts a detached monitor thread for these values, reporting on `tx` as the
// new current monitor of `monitors`.
void start_monitor(Sender tx, MonitorGenerations monitors, std::string server_ip,
                   std::string ffmpeg_path);
