// The reachability probe, the status channel, the monitor threads and the
// window's intake of their reports. Every test runs in a network namespace of its
// own, so port 8554 on loopback is always free for the listeners below.
#include "core/monitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/app_state.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A TCP listener on port 8554 of 127.0.0.1 or ::1. An accepting one keeps every
// connection open without writing and notes when it came.
class Listener {
  public:
    enum class Mode { accepting, queue_only };

    explicit Listener(bool v6 = false, Mode mode = Mode::accepting, int backlog = 64) : v6_(v6) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage address = loopback(v6);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, backlog) != 0)
            throw std::runtime_error(std::string("listener: ") + std::strerror(errno));
        if (mode == Mode::accepting) {
            if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
            thread_ = std::thread([this] { accept_loop(); });
        }
    }
    ~Listener() {
        if (thread_.joinable()) {
            char c = 0;
            (void)!::write(stop_[1], &c, 1);
            thread_.join();
            ::close(stop_[0]);
            ::close(stop_[1]);
        }
        for (int fd : held_) ::close(fd);
        ::close(fd_);
    }

    std::vector<Clock::time_point> accepted() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    std::size_t connections() const { return accepted().size(); }

    // Completes handshakes nobody accepts until the queue is full; from then on the
    // kernel drops every new SYN, which makes this a silent peer.
    void fill_queue() {
        for (int i = 0; i < 64; ++i) {
            int fd =
                ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_storage address = loopback(v6_);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd p{fd, POLLOUT, 0};
            int error = -1;
            socklen_t length = sizeof error;
            if (::poll(&p, 1, 300) == 1) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                ::close(fd);
                return;
            }
            held_.push_back(fd);
        }
        throw std::runtime_error("the accept queue never filled");
    }

  private:
    static sockaddr_storage loopback(bool v6) {
        sockaddr_storage storage{};
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(8554);
            a->sin6_addr = in6addr_loopback;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(8554);
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        return storage;
    }

    void accept_loop() {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            accepted_.push_back(Clock::now());
            held_.push_back(fd);
        }
    }

    bool v6_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> accepted_;
    std::vector<int> held_;
};

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "monitor-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A channel whose wake counts; the count outlives the test because monitors do.
struct Channel {
    std::shared_ptr<std::atomic<int>> wakes;
    Sender tx;
    std::optional<Receiver> rx;

    Channel() : Channel(std::make_shared<std::atomic<int>>(0)) {}
    // Monitors still running on this channel stop within a pass.
    ~Channel() { tx.begin_monitor(); }

    std::optional<Message> wait(std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        do {
            if (auto m = rx->try_recv()) return m;
            std::this_thread::sleep_for(1ms);
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

  private:
    explicit Channel(std::shared_ptr<std::atomic<int>> counter)
        : Channel(counter, open_channel([counter] { counter->fetch_add(1); })) {}
    Channel(std::shared_ptr<std::atomic<int>> counter, std::pair<Sender, Receiver> ends)
        : wakes(std::move(counter)), tx(std::move(ends.first)), rx(std::move(ends.second)) {}
};

using Flags = std::tuple<bool, bool, bool>;

Flags flags_of(const Message& m) {
    const auto& s = std::get<Message::Status>(m.body);
    return {s.ffmpeg_found, s.server_reachable, s.port_open};
}

Message numbered(std::uint64_t n) {
    return Message{Message::StreamEnded{n, 0}};
}

std::uint64_t number_of(const Message& m) {
    return std::get<Message::StreamEnded>(m.body).stream;
}

int thread_count() {
    auto tasks = fs::directory_iterator("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// ThreadSanitizer starts a helper thread along with the first thread.
int thread_count_before() {
    std::thread([] {}).join();
    return thread_count();
}

// --- Probe -------------------------------------------------------------------

enum class Peer { none, listening, accepting, listening_v6, silent };

struct ProbeCase {
    const char* name;
    Peer peer;
    std::string server_ip;
    bool expected;
    double min_ms, max_ms;
};

TEST(Probe, AnswersByWhatIsListening) {
    const ProbeCase cases[] = {
        {"listener on 127.0.0.1", Peer::listening, "127.0.0.1", true, 0, 100},
        {"nothing listening", Peer::none, "127.0.0.1", false, 0, 100},
        {"accepts and never writes", Peer::accepting, "127.0.0.1", true, 0, 100},
        {"listener on [::1]", Peer::listening_v6, "[::1]", true, 0, 100},
        {"numeric zone on [::1]", Peer::listening_v6, "[::1%1]", true, 0, 100},
        {"IPv4-mapped IPv6", Peer::listening, "[::ffff:127.0.0.1]", true, 0, 100},
        {"nothing on [::1]", Peer::listening, "[::1]", false, 0, 100},
        {"silent peer", Peer::silent, "127.0.0.1", false, 1800, 2200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Listener> listener;
        if (c.peer == Peer::listening) listener.emplace(false, Listener::Mode::queue_only);
        if (c.peer == Peer::accepting) listener.emplace(false, Listener::Mode::accepting);
        if (c.peer == Peer::listening_v6) listener.emplace(true, Listener::Mode::queue_only);
        if (c.peer == Peer::silent) {
            listener.emplace(false, Listener::Mode::queue_only, 0);
            listener->fill_queue();
        }
        auto start = Clock::now();
        bool answer = check_server(c.server_ip);
        double took = ms_between(start, Clock::now());
        EXPECT_EQ(answer, c.expected);
        EXPECT_GE(took, c.min_ms);
        EXPECT_LE(took, c.max_ms);
        std::printf("  probe %-26s -> %d in %8.3f ms\n", c.name, answer, took);
        if (c.peer == Peer::accepting) {
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(listener->connections(), 1u) << "one handshake per probe";
        }
    }
}

TEST(Probe, UnreadableFormsAnswerFalseAtOnceWithoutConnecting) {
    // Both loopback listeners accept: any attempt at all would be seen, and any
    // lenient reading of these forms would answer true.
    Listener v4(false), v6(true);
    const std::string forms[] = {
        "localhost",        "localhost.",   "ip6-localhost", "",
        " 127.0.0.1",       "127.0.0.1 ",   "127.0.0.1\n",   "127.0.0.1\0x"s,
        "127.0.0.1:8554",   "127.0.0.1:80", "127.1",         "0x7f.0.0.1",
        "127.0.0.01",       "127.0.0.256",  "127.0.0.1.",    "1.2.3.4.5",
        "127.0.0.1/8",      "127.0.0.1%1",  "[127.0.0.1]",   "::1",
        "::ffff:127.0.0.1", "[::1]:8554",   "[::1",          "::1]",
        "[::1%lo]",         "[::1%]",       "[::1%-1]",      "[::1%4294967296]",
        "[::1%1%1]",        "[ ::1]",       "[::1] ",        "[]",
        "１２７.0.0.1",
    };
    for (const std::string& form : forms) {
        SCOPED_TRACE("server_ip \"" + form + "\"");
        auto start = Clock::now();
        bool answer = check_server(form);
        double took = ms_between(start, Clock::now());
        EXPECT_FALSE(answer);
        EXPECT_LT(took, 10.0);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(v4.connections(), 0u);
    EXPECT_EQ(v6.connections(), 0u);
}

// The probe may run while FFmpeg is being started: its socket must not leak into
// the child, and its connect must not block past the time-out.
TEST(Probe, SocketIsNotInheritedAndConnectDoesNotBlock) {
    Listener silent(false, Listener::Mode::queue_only, 0);
    silent.fill_queue();
    // By what they point at: fd numbers are reused, the listing's own included.
    auto open_sockets = [] {
        std::map<std::string, std::string> sockets;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            auto target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.starts_with("socket:")) sockets[e.path().filename()] = target;
        }
        return sockets;
    };
    auto before = open_sockets();

    std::thread probe([] { check_server("127.0.0.1"); });
    std::this_thread::sleep_for(500ms);
    int sockets = 0;
    for (const auto& [fd, target] : open_sockets()) {
        if (before.count(fd) && before[fd] == target) continue;
        std::ifstream info("/proc/self/fdinfo/" + fd);
        std::string key;
        unsigned long flags = 0;
        while (info >> key)
            if (key == "flags:") info >> std::oct >> flags;
        ++sockets;
        EXPECT_TRUE(flags & O_CLOEXEC) << std::oct << flags;
        EXPECT_TRUE(flags & O_NONBLOCK) << std::oct << flags;
    }
    probe.join();
    EXPECT_EQ(sockets, 1);
}

TEST(ParseSocketAddress, KeepsFamilyZoneAndPort) {
    auto v4 = parse_socket_address("10.1.2.3:8554");
    ASSERT_TRUE(v4);
    EXPECT_FALSE(v4->v6);
    EXPECT_EQ(v4->port, 8554);
    EXPECT_EQ((std::array<int, 4>{v4->bytes[0], v4->bytes[1], v4->bytes[2], v4->bytes[3]}),
              (std::array<int, 4>{10, 1, 2, 3}));

    auto v6 = parse_socket_address("[fe80::1%7]:8554");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->v6);
    EXPECT_EQ(v6->scope_id, 7u);
    EXPECT_EQ(v6->bytes[0], 0xfe);
    EXPECT_EQ(v6->bytes[1], 0x80);
    EXPECT_EQ(v6->bytes[15], 1);
}

// --- Channel -----------------------------------------------------------------

// Each sender waits for the previous one's send before its own, so a channel that
// keeps order only per sender would mix them up.
TEST(Channel, KeepsTheOrderOfSendsAcrossSenders) {
    Channel ch;
    constexpr int senders = 4, total = 2000;
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i)
        threads.emplace_back([&, i, tx = ch.tx.clone()] {
            for (;;) {
                int n = next.load();
                if (n >= total) return;
                if (n % senders != i) {
                    std::this_thread::yield();
                    continue;
                }
                EXPECT_TRUE(tx.send(numbered(static_cast<std::uint64_t>(n))));
                next.store(n + 1);
            }
        });
    std::uint64_t expected = 0;
    while (expected < total) {
        if (auto m = ch.rx->try_recv()) {
            ASSERT_EQ(number_of(*m), expected);
            ++expected;
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(ch.rx->try_recv());
}

TEST(Channel, ManySendersLoseNothingAndNeverBlock) {
    Channel ch;
    constexpr std::uint64_t senders = 4, each = 50000;
    std::vector<std::thread> threads;
    for (std::uint64_t i = 0; i < senders; ++i)
        threads.emplace_back([i, tx = ch.tx.clone()] {
            for (std::uint64_t n = 0; n < each; ++n) tx.send(numbered(i << 32 | n));
        });
    // Nothing is taken out until every send has returned: sends do not wait for room.
    for (auto& t : threads) t.join();
    std::vector<std::uint64_t> last(senders, 0);
    std::uint64_t received = 0;
    while (auto m = ch.rx->try_recv()) {
        std::uint64_t sender = number_of(*m) >> 32, n = number_of(*m) & 0xFFFFFFFFu;
        ASSERT_EQ(n, last[sender]) << "sender " << sender;
        ++last[sender];
        ++received;
    }
    EXPECT_EQ(received, senders * each);
    EXPECT_EQ(ch.wakes->load(), static_cast<int>(senders * each));
}

TEST(Channel, WakesOnlyOnceTheMessageCanBeTaken) {
    Channel ch;
    constexpr int count = 200;
    std::thread sender([tx = ch.tx.clone()] {
        for (int n = 0; n < count; ++n) {
            tx.send(numbered(static_cast<std::uint64_t>(n)));
            std::this_thread::sleep_for(200us);
        }
    });
    int received = 0;
    while (received < count) {
        if (ch.wakes->load() <= received) {
            std::this_thread::yield();
            continue;
        }
        auto m = ch.rx->try_recv();
        ASSERT_TRUE(m) << "woken for a message that was not there yet";
        EXPECT_EQ(number_of(*m), static_cast<std::uint64_t>(received));
        ++received;
    }
    sender.join();
}

TEST(Channel, SendFailsOnlyOnceTheReceiverIsGone) {
    Channel ch;
    EXPECT_TRUE(ch.tx.send(numbered(1)));
    ch.rx.reset();
    EXPECT_FALSE(ch.tx.send(numbered(2)));
    EXPECT_FALSE(ch.tx.clone().send(numbered(3)));
}

// --- Monitor -----------------------------------------------------------------

TEST(Monitor, FirstReportFollowsThePathAndTheServer) {
    TempDir dir;
    fs::create_directory(dir.path / "ffmpeg-dir");
    std::ofstream(dir.path / "ffmpeg") << "not really";
    fs::create_directory_symlink(dir.path / "ffmpeg-dir", dir.path / "link-to-dir");
    fs::create_symlink(dir.path / "gone", dir.path / "dangling");
    struct Case {
        const char* name;
        std::string ffmpeg_path;
        bool listening;
        Flags expected;
    };
    const Case cases[] = {
        {"directory counts", (dir.path / "ffmpeg-dir").string(), true, {true, true, true}},
        {"regular file", (dir.path / "ffmpeg").string(), false, {true, false, false}},
        {"empty path", "", true, {false, true, true}},
        {"missing file", (dir.path / "nothing").string(), false, {false, false, false}},
        {"link to a directory", (dir.path / "link-to-dir").string(), false, {true, false, false}},
        {"dangling link", (dir.path / "dangling").string(), true, {false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Listener> server;
        if (c.listening) server.emplace();
        Channel ch;
        auto start = Clock::now();
        start_monitor(ch.tx.clone(), "127.0.0.1", c.ffmpeg_path);
        auto m = ch.wait(1s);
        ASSERT_TRUE(m);
        EXPECT_LT(ms_between(start, Clock::now()), 200.0) << "no delay before the first pass";
        EXPECT_EQ(flags_of(*m), c.expected);
        EXPECT_EQ(m->monitor, ch.rx->current_monitor());
    }
}

TEST(Monitor, RefusedServerReportsAtOnceThenEveryThreeSeconds) {
    Channel ch;
    auto start = Clock::now();
    start_monitor(ch.tx.clone(), "127.0.0.1", "");
    std::vector<double> at;
    while (at.size() < 3) {
        auto m = ch.wait(5s);
        ASSERT_TRUE(m);
        EXPECT_EQ(flags_of(*m), Flags(false, false, false));
        at.push_back(ms_between(start, Clock::now()));
    }
    std::printf("  reports at %.0f, %.0f, %.0f ms\n", at[0], at[1], at[2]);
    EXPECT_LT(at[0], 200.0);
    for (std::size_t i = 1; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], 2950.0);
        EXPECT_LE(at[i] - at[i - 1], 3250.0);
    }
}

// Two probes of 2 s each, then the pause: about 4 s to the first report, 7 s between.
TEST(Monitor, SilentServerStretchesEveryPassByBothProbes) {
    Listener silent(false, Listener::Mode::queue_only, 0);
    silent.fill_queue();
    Channel ch;
    auto start = Clock::now();
    start_monitor(ch.tx.clone(), "127.0.0.1", "");
    auto first = ch.wait(6s);
    double t1 = ms_between(start, Clock::now());
    auto second = ch.wait(9s);
    double t2 = ms_between(start, Clock::now());
    ASSERT_TRUE(first && second);
    std::printf("  silent server: reports at %.0f and %.0f ms\n", t1, t2);
    EXPECT_EQ(flags_of(*first), Flags(false, false, false));
    EXPECT_NEAR(t1, 4000, 300);
    EXPECT_NEAR(t2 - t1, 7000, 300);
}

TEST(Monitor, KeepsCheckingAfterTheReceiverIsGone) {
    Listener server;
    Channel ch;
    start_monitor(ch.tx.clone(), "127.0.0.1", "");
    ASSERT_TRUE(ch.wait(1s));
    ch.rx.reset();
    // The second pass's send fails; the third pass must still probe.
    auto deadline = Clock::now() + 7500ms;
    while (server.connections() < 6 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.connections(), 6u);
}

// What the settings window's OK does, twenty times: afterwards one thread probes,
// two connections a pass, and every report comes from the newest monitor.
TEST(MonitorRetirement, AfterTwentyStartsExactlyOneMonitorProbes) {
    Listener server;
    Channel ch;
    int threads_before = thread_count_before();
    for (int i = 0; i < 20; ++i) {
        start_monitor(ch.tx.clone(), "127.0.0.1", "");
        std::this_thread::sleep_for(50ms);
    }
    const std::uint64_t newest = ch.rx->current_monitor();
    // Retired monitors finish the pass they are in; on loopback that is the pause.
    std::this_thread::sleep_for(3500ms);
    EXPECT_LE(thread_count(), threads_before + 1);
    while (ch.rx->try_recv()) {
    }

    std::vector<Clock::time_point> sent;
    while (sent.size() < 4) {
        auto m = ch.wait(4s);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->monitor, newest);
        sent.push_back(Clock::now());
    }
    // From the middle of one pause to the middle of the third pause after it, away
    // from where a late-noted connection could fall on the wrong side.
    std::this_thread::sleep_for(1500ms);
    const auto from = sent.front() + 1500ms, to = sent.back() + 1500ms;
    std::size_t between = 0;
    for (auto t : server.accepted()) between += t > from && t <= to;
    EXPECT_EQ(between, 6u) << "three passes of one monitor";
}

// A monitor retired while it waits on a silent server ends with that pass and never
// reports it; the new monitor's reports are the only ones.
TEST(MonitorRetirement, RetiredDuringAProbeItSendsNothing) {
    Listener silent(false, Listener::Mode::queue_only, 0);
    silent.fill_queue();
    Channel ch;
    int threads_before = thread_count_before();
    start_monitor(ch.tx.clone(), "127.0.0.1", "");
    std::this_thread::sleep_for(500ms);
    start_monitor(ch.tx.clone(), "127.0.0.2", "");
    const std::uint64_t newest = ch.rx->current_monitor();
    auto start = Clock::now();
    int reports = 0;
    while (Clock::now() - start < 4500ms) {
        if (auto m = ch.wait(100ms)) {
            EXPECT_EQ(m->monitor, newest);
            ++reports;
        }
    }
    EXPECT_EQ(reports, 2);
    EXPECT_LE(thread_count(), threads_before + 1);
}

// --- Message intake ----------------------------------------------------------

// A CorvaneApp made the way the window makes it, from a configuration that points
// at loopback.
class AppFixture {
  public:
    explicit AppFixture(const TempDir& dir, const std::string& server_ip,
                        const std::string& ffmpeg_path) {
        std::ofstream(dir.path / "config.json")
            << R"({"server_ip": ")" << server_ip << R"(", "ffmpeg_path": ")" << ffmpeg_path
            << R"(", "stream_path": "screen"})";
        imgui_ = ImGui::CreateContext();
        gui::CreationContext context{imgui_, [w = wakes] { w->fetch_add(1); }};
        StartupOptions options;
        options.font_candidates = {};
        options.config_path = (dir.path / "config.json").string();
        app = CorvaneApp::create(context, options);
    }
    ~AppFixture() {
        app->tx.begin_monitor();
        app.reset();
        ImGui::DestroyContext(imgui_);
    }

    Flags flags() const { return {app->ffmpeg_found, app->server_reachable, app->port_open}; }

    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<CorvaneApp> app;

  private:
    ImGuiContext* imgui_ = nullptr;
};

TEST(MessageIntake, AppliesEveryQueuedReportInOrder) {
    TempDir dir;
    AppFixture f(dir, "127.0.0.1", "");
    CorvaneApp& app = *f.app;
    // Take over from the start-up monitor so that only these reports count.
    const std::uint64_t current = app.tx.begin_monitor();
    auto status = [&](bool a, bool b, bool c, std::uint64_t monitor) {
        return Message{Message::Status{a, b, c}, monitor};
    };

    apply_messages(app);
    EXPECT_EQ(f.flags(), Flags(false, false, false)) << "nothing applied yet";

    app.tx.send(status(true, false, true, current));
    app.tx.send(status(false, true, false, current));
    app.tx.send(status(true, true, false, current));
    apply_messages(app);
    EXPECT_EQ(f.flags(), Flags(true, true, false));
    EXPECT_FALSE(app.rx.try_recv()) << "all three taken in one intake";

    apply_messages(app);
    EXPECT_EQ(f.flags(), Flags(true, true, false)) << "no message: flags stay";

    // One queued by the monitor before it was retired: never shown.
    app.tx.send(status(false, false, true, current));
    app.tx.send(status(true, true, true, current - 1));
    apply_messages(app);
    EXPECT_EQ(f.flags(), Flags(false, false, true));
}

// OK with a new server while the old monitor's report already waits in the channel:
// neither that report nor any later one of the old monitor shows, for 10 s.
TEST(MonitorRetirement, AfterOkTheOldServerNeverReappears) {
    TempDir dir;
    Listener old_server;
    AppFixture f(dir, "127.0.0.1", "");
    CorvaneApp& app = *f.app;
    const Flags old_values{false, true, true}, new_values{true, false, false};

    auto deadline = Clock::now() + 2s;
    while (f.wakes->load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(f.wakes->load(), 1) << "the old monitor's first report waits";

    app.config.server_ip = "[::1]";
    app.config.ffmpeg_path = dir.path.string();
    auto ok = Clock::now();
    start_monitor(app.tx.clone(), app.config.server_ip, app.config.ffmpeg_path);

    std::optional<double> shown_after;
    while (Clock::now() - ok < 10s) {
        apply_messages(app);
        ASSERT_NE(f.flags(), old_values) << "at " << ms_between(ok, Clock::now()) << " ms";
        if (f.flags() == new_values && !shown_after) shown_after = ms_between(ok, Clock::now());
        if (shown_after) {
            ASSERT_EQ(f.flags(), new_values);
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(shown_after);
    EXPECT_LT(*shown_after, 200.0);
    EXPECT_GE(old_server.connections(), 2u);
}

}  // namespace
