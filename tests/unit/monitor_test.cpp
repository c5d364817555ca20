// The reachability probe and the monitor threads. Every test runs in a network
// namespace of its own, so port 8554 on loopback is always free for the listeners.
#include "core/monitor.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "monitor_fixtures.h"
#include "platform/platform.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace test_support;

namespace {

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
        "[::1%+1]",         "[::1% 1]",     "[::1%1 ]",      "[::1%0x1]",
        "１２７.0.0.1",
    };
    for (const std::string& form : forms) {
        SCOPED_TRACE("server_ip \"" + form + "\"");
        auto start = Clock::now();
        bool answer = check_server(form);
        double took = ms_between(start, Clock::now());
        EXPECT_FALSE(answer);
        // At once: far from the connect's time-out or a name look-up's, and as wide
        // as the table's answers, so that a busy machine's scheduling cannot fail it.
        EXPECT_LT(took, 100.0);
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

// Port and zone: all of the text, digits only, within their range.
TEST(ParseSocketAddress, PortAndZoneAreWholeDecimalNumbersInRange) {
    const struct {
        const char* text;
        bool read;
        std::uint16_t port;
        std::uint32_t zone;
    } cases[] = {
        {"127.0.0.1:0", true, 0, 0},
        {"127.0.0.1:65535", true, 65535, 0},
        {"127.0.0.1:008554", true, 8554, 0},
        {"[::1%4294967295]:1", true, 1, 4294967295u},
        {"[::1%007]:1", true, 1, 7},
        {"127.0.0.1:65536", false, 0, 0},
        {"127.0.0.1:99999999999999999999", false, 0, 0},
        {"127.0.0.1:", false, 0, 0},
        {"127.0.0.1:+80", false, 0, 0},
        {"127.0.0.1:-1", false, 0, 0},
        {"127.0.0.1: 80", false, 0, 0},
        {"127.0.0.1:80 ", false, 0, 0},
        {"127.0.0.1:8o", false, 0, 0},
        {"127.0.0.1:８０", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto address = parse_socket_address(c.text);
        ASSERT_EQ(address.has_value(), c.read);
        if (!address) continue;
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->scope_id, c.zone);
    }
}

// The addresses in server_ip are read as the system's own reader reads them, on
// every system: each form below and many near misses of valid addresses give what
// inet_pton gives, the same bytes or the same refusal.
TEST(ParseSocketAddress, ReadsEveryAddressAsInetPtonDoes) {
    std::vector<std::string> forms = {
        "127.0.0.1",
        "0.0.0.0",
        "255.255.255.255",
        "1.2.3.4",
        "01.2.3.4",
        "1.2.3.04",
        "1.2.3.256",
        "1.2.3",
        "1.2.3.4.5",
        "1..3.4",
        ".1.2.3",
        "1.2.3.",
        "1.2.3.4 ",
        "1.2.3.-4",
        "1.2.3.+4",
        "0x1.2.3.4",
        "1.2.3.1000",
        "::",
        "::1",
        "1::",
        "1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7::",
        "::2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:8::",
        "::1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8:9",
        "1::2::3",
        ":1::",
        "1::2:",
        ":::",
        "1:::2",
        "12345::",
        "::12345",
        "abcd:EF01::",
        "g::",
        "0000:0000::",
        "00000::",
        "::ffff:1.2.3.4",
        "::1.2.3.4",
        "1:2:3:4:5:6:1.2.3.4",
        "1:2:3:4:5:6:7:1.2.3.4",
        "1:2:3:4:5::1.2.3.4",
        "::1.2.3.4:5",
        "::1.2.3",
        "::01.2.3.4",
        "1.2.3.4::",
        "fe80::1%1",
        "[::1]",
        "::1 ",
        " ::1",
        "",
        ":",
        ".",
    };
    // Near misses: valid addresses with one character put in, taken out or changed.
    std::mt19937 random(24);
    const std::string alphabet = "0123456789abcdefABCDEFgx:.% ";
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const std::size_t listed = forms.size();
    for (std::size_t i = 0; i < 20000; ++i) {
        std::string form = forms[pick(listed)];
        if (form.empty()) continue;
        std::size_t at = pick(form.size() + 1);
        char c = alphabet[pick(alphabet.size())];
        switch (pick(3)) {
            case 0:
                form.insert(at, 1, c);
                break;
            case 1:
                if (at < form.size()) form.erase(at, 1);
                break;
            default:
                if (at < form.size()) form[at] = c;
                break;
        }
        forms.push_back(form);
    }
    int valid = 0;
    for (const std::string& form : forms) {
        std::array<std::uint8_t, 4> v4{};
        std::array<std::uint8_t, 16> v6{};
        const bool system_v4 = ::inet_pton(AF_INET, form.c_str(), v4.data()) == 1;
        const bool system_v6 = ::inet_pton(AF_INET6, form.c_str(), v6.data()) == 1;
        valid += system_v4 || system_v6;
        auto ours_v4 = platform::parse_ipv4(form);
        auto ours_v6 = platform::parse_ipv6(form);
        ASSERT_EQ(ours_v4.has_value(), system_v4) << "\"" << form << "\"";
        ASSERT_EQ(ours_v6.has_value(), system_v6) << "\"" << form << "\"";
        if (system_v4) {
            ASSERT_EQ(*ours_v4, v4) << "\"" << form << "\"";
        }
        if (system_v6) {
            ASSERT_EQ(*ours_v6, v6) << "\"" << form << "\"";
        }
    }
    EXPECT_GT(valid, 1000) << "too few valid forms to say much";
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
        start_monitor(ch.tx.clone(), ch.monitors, "127.0.0.1", c.ffmpeg_path);
        auto m = ch.wait(1s);
        ASSERT_TRUE(m);
        EXPECT_LT(ms_between(start, Clock::now()), 200.0) << "no delay before the first pass";
        EXPECT_EQ(flags_of(*m), c.expected);
        EXPECT_EQ(monitor_of(*m), ch.monitors.current());
    }
}

TEST(Monitor, RefusedServerReportsAtOnceThenEveryThreeSeconds) {
    Channel ch;
    auto start = Clock::now();
    start_monitor(ch.tx.clone(), ch.monitors, "127.0.0.1", "");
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
    start_monitor(ch.tx.clone(), ch.monitors, "127.0.0.1", "");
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

// While a push waits for its server the pause is half a second, from the moment
// the window says so, even mid-pause; afterwards it is 3 s again.
TEST(Monitor, PausesBrieflyWhileTheWindowAsksItToLookSooner) {
    Channel ch;
    start_monitor(ch.tx.clone(), ch.monitors, "127.0.0.1", "");
    ASSERT_TRUE(ch.wait(1s));
    auto last = Clock::now();
    std::this_thread::sleep_for(1000ms);
    ch.monitors.look_sooner(true);
    std::vector<double> gaps;
    auto gap = [&] {
        auto m = ch.wait(5s);
        EXPECT_TRUE(m);
        auto now = Clock::now();
        gaps.push_back(ms_between(last, now));
        last = now;
    };
    gap();
    EXPECT_NEAR(gaps.back(), 1000, 150) << "the pause it was in cut short at once";
    gap();
    gap();
    EXPECT_NEAR(gaps[1], 500, 150);
    EXPECT_NEAR(gaps[2], 500, 150);
    ch.monitors.look_sooner(false);
    gap();  // the pause under way may still be the brief one
    gap();
    EXPECT_NEAR(gaps.back(), 3000, 250) << "its usual pace again";
}

TEST(Monitor, KeepsCheckingAfterTheReceiverIsGone) {
    Listener server;
    Channel ch;
    start_monitor(ch.tx.clone(), ch.monitors, "127.0.0.1", "");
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
        start_monitor(ch.tx.clone(), ch.monitors, "127.0.0.1", "");
        std::this_thread::sleep_for(50ms);
    }
    const std::uint64_t newest = ch.monitors.current();
    // Retired monitors finish the pass they are in; on loopback that is the pause.
    std::this_thread::sleep_for(3500ms);
    EXPECT_LE(thread_count(), threads_before + 1);
    while (ch.rx->try_recv()) {
    }

    std::vector<Clock::time_point> sent;
    while (sent.size() < 4) {
        auto m = ch.wait(4s);
        ASSERT_TRUE(m);
        EXPECT_EQ(monitor_of(*m), newest);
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
    start_monitor(ch.tx.clone(), ch.monitors, "127.0.0.1", "");
    std::this_thread::sleep_for(500ms);
    start_monitor(ch.tx.clone(), ch.monitors, "127.0.0.2", "");
    const std::uint64_t newest = ch.monitors.current();
    auto start = Clock::now();
    int reports = 0;
    while (Clock::now() - start < 4500ms) {
        if (auto m = ch.wait(100ms)) {
            EXPECT_EQ(monitor_of(*m), newest);
            ++reports;
        }
    }
    EXPECT_EQ(reports, 2);
    EXPECT_LE(thread_count(), threads_before + 1);
}

}  // namespace
