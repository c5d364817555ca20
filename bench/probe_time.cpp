// Time check_server takes against a refusing and against a silent peer on
// 127.0.0.1:8554. Run inside a private network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/monitor.h"

namespace {
double time_probe_ms(bool& answer) {
    auto start = std::chrono::steady_clock::now();
    answer = check_server("127.0.0.1");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int connect_to(const sockaddr_in& addr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    return fd;
}
}  // namespace

int main() {
    bool answer = true;
    std::vector<double> refused;
    for (int i = 0; i < 21; ++i) refused.push_back(time_probe_ms(answer));
    std::sort(refused.begin(), refused.end());
    if (answer) return 1;

    // A listener that never accepts, its queue filled: further handshakes go unanswered.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8554);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) fillers.push_back(connect_to(addr));
    usleep(200000);
    double silent = time_probe_ms(answer);
    std::printf("%.3f %.1f %d\n", refused[refused.size() / 2], silent, answer ? 1 : 0);
    for (int fd : fillers) close(fd);
    close(listener);
}
