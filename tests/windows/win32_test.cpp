// The Win32 side of the platform layer, under Wine: command-line quoting through
// the real start action, the kill tool, process errors, the probe's socket.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <gtest/gtest.h>
#include <imgui.h>
#include <windows.h>
//
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "core/config_file.h"
#include "core/ffmpeg_arguments.h"
#include "core/ffmpeg_probe.h"
#include "core/room_check.h"
#include "core/stream_control.h"
#include "core/ui_text.h"
#include "platform/platform.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test_support::read_all;
using test_support::wait_until;

fs::path host_path(const char* unix_path) {
    return fs::path("Z:" + std::string(unix_path));
}

using test_support::utf8;

// A scratch folder with a stand-in ffmpeg.exe in a path with spaces and Chinese.
class Win32Test : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              fs::u8path("tessaline test " + std::to_string(GetCurrentProcessId()));
        fs::create_directories(dir);
        fs::path standin_dir = dir / fs::u8path("dir with space 中文");
        fs::create_directories(standin_dir);
        standin = standin_dir / "ffmpeg.exe";
        fs::copy_file(host_path(ARGV_RECORDER), standin);
        record = dir / "argv-record.txt";
        SetEnvironmentVariableW(L"RECORDER_FILE", record.wstring().c_str());
    }
    void TearDown() override {
        // Whatever stand-in is left goes now, so the folder can be removed.
        platform::run_to_completion("taskkill", {"/F", "/IM", "ffmpeg.exe"});
        SetEnvironmentVariableW(L"RECORDER_FILE", nullptr);
        std::error_code ec;
        wait_until([&] { return fs::remove_all(dir, ec), !fs::exists(dir); }, 5s);
    }

    std::vector<std::string> recorded_argv() {
        // Read until it reads: under load, a read just after the recorder's rename
        // has come back empty under Wine.
        std::vector<std::string> argv;
        std::string all;
        if (!wait_until([&] { return !(all = read_all(record)).empty(); }, 20s)) return argv;
        for (std::size_t at = 0; at < all.size();) {
            auto end = all.find('\0', at);
            argv.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return argv;
    }

    fs::path dir, standin, record;
};

struct HostileCase {
    const char* name;
    const char* server_ip;
    const char* stream_path;
};

// Every case is an argument CreateProcessW must get to the child's C runtime unchanged.
const HostileCase hostile_cases[] = {
    {"quotes and spaces", "127.0.0.1\" -i \"x", "a \"quoted\" name"},
    {"trailing backslashes", "127.0.0.1", "end with space \\\\"},
    {"backslashes inside a spaced argument", "127.0.0.1", "a\\b c\\\\d"},
    {"backslashes before quotes", "1\\\"2\\\\\"3", "\\\\\\\"x"},
    {"Chinese and a tab", "服务器 地址", "屏幕\t流 中文\\"},
    {"empty server, lone backslash", "", "\\"},
    {"only a quote", "\"", "\""},
};

class QuotingTest : public Win32Test, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(QuotingTest, StartActionHandsFfmpegTheExactArguments) {
    ImGuiContext* imgui = ImGui::CreateContext();
    {
        // Complete, on loopback: a missing member would bring the defaults, whose
        // server is a real address on someone's network.
        std::ofstream(dir / "config.json", std::ios::binary)
            << render_config(Config{"127.0.0.1", utf8(standin), "screen"});
        gui::CreationContext context{imgui, [] {}};
        StartupOptions options;
        options.font_candidates = {};
        options.config_path = utf8(dir / "config.json");
        auto app = CorvaneApp::create(context, options);
        app->config.ffmpeg_path = utf8(standin);
        app->config.server_ip = GetParam().server_ip;
        app->config.stream_path = GetParam().stream_path;
        app->ffmpeg_found = true;

        app->click_stream();
        EXPECT_TRUE(app->streaming()) << app->log;
        EXPECT_EQ(recorded_argv(), ffmpeg_arguments(app->config, app->desktop, FrameOption::none,
                                                    session_name(app->claim)));

        // The stop click ends the stand-in through taskkill; its watcher reports that.
        app->click_stream();
        EXPECT_FALSE(app->streaming());
        bool ended = wait_until(
            [&] {
                while (auto m = app->rx.try_recv())
                    if (auto* push = std::get_if<PushEvent>(&m->body);
                        push && push->kind == PushEvent::Kind::ended)
                        return true;
                return false;
            },
            20s);
        EXPECT_TRUE(ended) << "taskkill did not end the stand-in";
    }
    ImGui::DestroyContext(imgui);
}

INSTANTIATE_TEST_SUITE_P(Hostile, QuotingTest, ::testing::ValuesIn(hostile_cases),
                         [](const auto& param_info) {
                             std::string name;
                             for (char c : std::string(param_info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST_F(Win32Test, SaveOverADirectorySaysWhyAndKeepsIt) {
    fs::path file = dir / fs::u8path("配置 config.json");
    fs::create_directory(file);
    auto error = save_config(Config{"127.0.0.1", "C:\\new\\ffmpeg.exe", "new"}, utf8(file));
    ASSERT_TRUE(error.has_value()) << "a directory was replaced";
    const std::string suffix = " (os error " + std::to_string(ERROR_ACCESS_DENIED) + ")";
    EXPECT_TRUE(error->ends_with(suffix)) << *error;
    EXPECT_GT(error->size(), suffix.size()) << "the system's message comes first";
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
        << "the stand-in's folder, the directory, and no temporary file";
}

// A save killed mid-write leaves its temporary file, named after its process: the
// next save removes those of processes that no longer run and keeps the others.
TEST_F(Win32Test, SuccessfulSaveRemovesTemporaryFilesOfEndedSaves) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION running{};
    std::wstring line = L"\"" + standin.wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &running));
    CloseHandle(running.hThread);

    // No process has these numbers. (Wine, unlike Windows, still opens a process that
    // has ended and whose handles are closed, so an ended one would not do.)
    std::vector<std::string> gone = {"config.json.tmp-99996", "config.json.tmp-4294967292"};
    std::vector<std::string> kept = {"config.json.tmp-" + std::to_string(running.dwProcessId),
                                     "config.json.tmp-12x", "config.json.tmp-04294967292",
                                     "other.json.tmp-99996"};
    for (const auto& names : {gone, kept})
        for (const auto& name : names) std::ofstream(dir / name) << "half a save";
    ASSERT_TRUE(platform::replace_file(utf8(dir / "config.json"), "{}"));
    for (const auto& name : gone) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(running.hProcess, &code) && code == STILL_ACTIVE)
        << "the running process was ended";
    TerminateProcess(running.hProcess, 0);
    WaitForSingleObject(running.hProcess, 5000);
    CloseHandle(running.hProcess);
}

TEST_F(Win32Test, SpawnReportsTheSystemMessageAndCode) {
    struct Case {
        fs::path program;
        DWORD code;
    } cases[] = {
        {dir / "missing.exe", ERROR_FILE_NOT_FOUND},
        {dir / "no such dir" / "ffmpeg.exe", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        auto result = platform::spawn(utf8(c.program), {"-version"});
        EXPECT_EQ(result.child, nullptr);
        std::string suffix = " (os error " + std::to_string(c.code) + ")";
        ASSERT_GT(result.error.size(), suffix.size() + 1) << result.error;
        EXPECT_EQ(result.error.substr(result.error.size() - suffix.size()), suffix);
        // The message itself, without the line break FormatMessageW ends it with.
        std::string message = result.error.substr(0, result.error.size() - suffix.size());
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << result.error;
    }
    // A directory cannot be started, although it exists.
    auto result = platform::spawn(utf8(dir), {});
    EXPECT_EQ(result.child, nullptr);
    EXPECT_NE(result.error.find("(os error "), std::string::npos);
}

// Everything read_output (or read_error) gives until it says the end, read off
// the calling thread: nullopt if it has not said so within `limit` (a write end
// left open).
std::optional<std::string> read_to_end(const std::shared_ptr<platform::Child>& child,
                                       std::chrono::seconds limit, bool errors = false) {
    auto read = std::make_shared<std::promise<std::string>>();
    auto future = read->get_future();
    std::thread([child, read, errors] {
        std::string all;
        char buffer[4096];
        while (std::size_t n = errors ? child->read_error(buffer, sizeof buffer)
                                      : child->read_output(buffer, sizeof buffer))
            all.append(buffer, n);
        read->set_value(std::move(all));
    }).detach();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

TEST_F(Win32Test, SpawnedChildIsWaitedForWithItsExitCode) {
    // Its megabyte of standard output to NUL, or to the pipe the parent reads, every
    // byte: nothing blocks, the pipe says its end, and the status comes back.
    for (auto [output, expected] : {std::pair{platform::ChildOutput::null_device, std::size_t{0}},
                                    std::pair{platform::ChildOutput::pipe, std::size_t{1} << 20}}) {
        SCOPED_TRACE(output == platform::ChildOutput::pipe ? "pipe" : "null device");
        fs::remove(record);
        SetEnvironmentVariableW(L"RECORDER_FLOOD", L"1");
        auto result = platform::spawn(utf8(standin), {}, output);
        SetEnvironmentVariableW(L"RECORDER_FLOOD", nullptr);
        ASSERT_NE(result.child, nullptr) << result.error;
        std::shared_ptr<platform::Child> child = std::move(result.child);
        std::optional<std::string> read = read_to_end(child, 20s);
        ASSERT_TRUE(read) << "the output's end was not seen";
        EXPECT_EQ(read->size(), expected);
        EXPECT_EQ(read->find_first_not_of('x'), std::string::npos);
        EXPECT_EQ(child->wait(), 7);
        EXPECT_EQ(read_to_end(child, 5s), "") << "read again after the end";
        EXPECT_EQ(read_to_end(child, 5s, true), "") << "errors read, though not piped";
        EXPECT_EQ(recorded_argv(), std::vector<std::string>{"flooded"});
    }
    // Output and errors each to a pipe of their own, read at once: every byte of both.
    fs::remove(record);
    SetEnvironmentVariableW(L"RECORDER_FLOOD", L"1");
    auto both = platform::spawn(utf8(standin), {}, platform::ChildOutput::pipe,
                                platform::ChildOutput::pipe);
    SetEnvironmentVariableW(L"RECORDER_FLOOD", nullptr);
    ASSERT_NE(both.child, nullptr) << both.error;
    {
        std::shared_ptr<platform::Child> child = std::move(both.child);
        auto errors = std::async(std::launch::async, [&] { return read_to_end(child, 20s, true); });
        std::optional<std::string> output = read_to_end(child, 20s);
        std::optional<std::string> error = errors.get();
        ASSERT_TRUE(output && error) << "an end was not seen";
        EXPECT_EQ(output->size(), std::size_t{1} << 20);
        EXPECT_EQ(error->size(), std::size_t{1} << 20);
        EXPECT_EQ(child->wait(), 7);
        EXPECT_EQ(recorded_argv(), std::vector<std::string>{"flooded"});
    }
    // One ended by us, before it wrote a thing, ends its output too.
    fs::remove(record);
    auto result = platform::spawn(utf8(standin), {"waits"}, platform::ChildOutput::pipe);
    ASSERT_NE(result.child, nullptr) << result.error;
    std::shared_ptr<platform::Child> child = std::move(result.child);
    ASSERT_EQ(recorded_argv(), std::vector<std::string>{"waits"}) << "the stand-in did not start";
    EXPECT_TRUE(child->terminate(5s));
    EXPECT_EQ(read_to_end(child, 20s), "") << "no end after terminate";
}

// The sound's pipe to a child's standard input: every byte reaches it and the
// close is its end; one that does not read fills it, and a write then returns
// within its bound; once the child has ended, a write fails, never the window.
TEST_F(Win32Test, ChildInputReachesItWholeAndNeverBlocks) {
    SetEnvironmentVariableW(L"RECORDER_ECHO", L"1");
    auto echo = platform::spawn(utf8(standin), {}, platform::ChildOutput::pipe,
                                platform::ChildOutput::null_device, platform::ChildInput::pipe);
    SetEnvironmentVariableW(L"RECORDER_ECHO", nullptr);
    ASSERT_NE(echo.child, nullptr) << echo.error;
    std::shared_ptr<platform::Child> child = std::move(echo.child);
    auto output = std::async(std::launch::async, [&] { return read_to_end(child, 20s); });
    std::string sent;
    for (int i = 0; i < 100'000; ++i) sent += static_cast<char>(i * 7);
    std::size_t at = 0;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (at < sent.size() && std::chrono::steady_clock::now() < until) {
        std::optional<std::size_t> n =
            child->write_input(sent.data() + at, sent.size() - at, 100ms);
        ASSERT_TRUE(n) << "the write failed at " << at;
        at += *n;
    }
    child->close_input();
    std::optional<std::string> echoed = output.get();
    ASSERT_TRUE(echoed) << "the output's end was not seen";
    EXPECT_EQ(*echoed == sent, true) << echoed->size() << " of " << sent.size() << " bytes back";
    EXPECT_EQ(child->wait(), 5);

    // Each child that is ended here is first seen running: under Wine, a console
    // child ended while it starts leaves its console host behind, holding our
    // standard error (and ctest waiting for its end).
    fs::remove(record);
    auto waits = platform::spawn(utf8(standin), {"waits"}, platform::ChildOutput::null_device,
                                 platform::ChildOutput::null_device, platform::ChildInput::pipe);
    ASSERT_NE(waits.child, nullptr) << waits.error;
    ASSERT_EQ(recorded_argv(), std::vector<std::string>{"waits"});
    const std::string big(1 << 20, 'x');
    for (int i = 0; i < 2; ++i) {
        auto before = std::chrono::steady_clock::now();
        std::optional<std::size_t> n = waits.child->write_input(big.data(), big.size(), 50ms);
        auto took = std::chrono::steady_clock::now() - before;
        ASSERT_TRUE(n);
        EXPECT_LT(*n, big.size());
        if (i == 1) {
            EXPECT_EQ(*n, 0u) << "a full pipe took more";
        }
        EXPECT_LT(took, 1s);
    }
    EXPECT_TRUE(waits.child->terminate(5s));
    EXPECT_FALSE(waits.child->write_input(big.data(), 4, 50ms)) << "the child has ended";

    fs::remove(record);
    auto inherited = platform::spawn(utf8(standin), {"waits"});
    ASSERT_NE(inherited.child, nullptr);
    EXPECT_FALSE(inherited.child->write_input(big.data(), 4, 50ms)) << "no pipe of ours";
    EXPECT_EQ(recorded_argv(), std::vector<std::string>{"waits"});
    EXPECT_TRUE(inherited.child->terminate(5s));
}

// The question to an FFmpeg runs without a console and comes back with its exit
// status; a file that keeps running is ended by the time-out. The file's version
// is read through its handle, and a rewrite changes it.
TEST_F(Win32Test, FfmpegIsAskedItsOptionAndOneThatHangsIsEnded) {
    auto run = [](const std::string& program, const std::vector<std::string>& args) {
        return run_program(program, args, 20s);
    };
    SetEnvironmentVariableW(L"RECORDER_KNOWS", L"vsync");
    EXPECT_EQ(ask_frame_option(utf8(standin), run), FrameOption::vsync);
    SetEnvironmentVariableW(L"RECORDER_KNOWS", L"fps_mode");
    EXPECT_EQ(ask_frame_option(utf8(standin), run), FrameOption::fps_mode);
    SetEnvironmentVariableW(L"RECORDER_KNOWS", nullptr);
    EXPECT_EQ(ask_frame_option(utf8(standin), run), FrameOption::none);
    EXPECT_FALSE(fs::exists(record)) << "a question was recorded as a push";
    // Without "-version" the stand-in waits two minutes.
    EXPECT_EQ(run_program(utf8(standin), {"-i", "desktop"}, 500ms), std::nullopt);

    auto before = platform::file_version(utf8(standin));
    ASSERT_TRUE(before);
    EXPECT_EQ(platform::file_version(utf8(standin)), before);
    EXPECT_EQ(before->size, fs::file_size(standin));
    std::ofstream(standin, std::ios::binary | std::ios::app) << "x";
    EXPECT_NE(platform::file_version(utf8(standin)), before);
    EXPECT_EQ(platform::file_version(utf8(dir / "missing.exe")), std::nullopt);
}

TEST_F(Win32Test, RunToCompletionDrainsBothPipesAndFindsToolsOnThePath) {
    SetEnvironmentVariableW(L"RECORDER_FLOOD", L"1");
    // 1 MiB on each pipe: read one after the other, the tool would stall for ever.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::run_to_completion(utf8(standin), {}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    SetEnvironmentVariableW(L"RECORDER_FLOOD", nullptr);
    // It ran to its end with both streams open: none of its writes failed.
    EXPECT_EQ(recorded_argv(), std::vector<std::string>{"flooded"});

    EXPECT_TRUE(platform::run_to_completion("cmd", {"/c", "exit 3"}));
    EXPECT_TRUE(platform::run_to_completion("taskkill", {"/F", "/IM", "no-such-program.exe"}));
    EXPECT_FALSE(platform::run_to_completion("no-such-tool-here", {}));

    // A tool found only along PATH, at its head and past a missing and an empty entry.
    fs::path tools = dir / fs::u8path("tools 工具");
    fs::create_directories(tools);
    fs::copy_file(host_path(ARGV_RECORDER), tools / "pathtool.exe");
    std::wstring old_path(32768, L'\0');
    old_path.resize(GetEnvironmentVariableW(L"PATH", old_path.data(), 32768));
    SetEnvironmentVariableW(L"RECORDER_EXIT", L"0");
    for (const auto& path : {tools.wstring() + L";" + old_path,
                             L"C:\\no such folder;;" + tools.wstring() + L";" + old_path}) {
        SetEnvironmentVariableW(L"PATH", path.c_str());
        fs::remove(record);
        EXPECT_TRUE(platform::run_to_completion("pathtool", {"found"}));
        EXPECT_EQ(recorded_argv(), std::vector<std::string>{"found"});
    }
    // The system's own tools come from its folder, whatever PATH holds.
    SetEnvironmentVariableW(L"PATH", tools.wstring().c_str());
    EXPECT_TRUE(platform::run_to_completion("taskkill", {"/F", "/IM", "no-such-program.exe"}));
    SetEnvironmentVariableW(L"PATH", old_path.c_str());
    SetEnvironmentVariableW(L"RECORDER_EXIT", nullptr);
}

TEST(Win32Platform, FontsAndGrabberAreTheWindowsOnes) {
    auto fonts = platform::font_candidates();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : fonts) {
        got.emplace_back(f.path, f.key);
        EXPECT_EQ(f.face_index, 0);
    }
    std::vector<std::pair<std::string, std::string>> want = {
        {"C:\\Windows\\Fonts\\msyh.ttc", "msyh"},
        {"C:\\Windows\\Fonts\\msyhbd.ttc", "msyhbd"},
        {"C:\\Windows\\Fonts\\simsun.ttc", "simsun"},
        {"C:\\Windows\\Fonts\\simhei.ttf", "simhei"},
    };
    EXPECT_EQ(got, want);
    // The sound off: the picture's line as it was before the sound.
    Config picture_only = Config::defaults();
    picture_only.push_sound = false;
    // clang-format off
    EXPECT_EQ(ffmpeg_arguments(picture_only),
              (std::vector<std::string>{
                  "-progress", "pipe:1", "-loglevel", "error",
                  "-f", "gdigrab", "-framerate", "30", "-i", "desktop",
                  "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                  "-maxrate", "4147k", "-bufsize", "2073k",
                  "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p",
            "-force_key_frames", "expr:gte(t,n_forced*1)",
                  "-rtsp_transport", "tcp", "-f", "rtsp", "rtsp://192.168.1.100:8554/screen"}));
    // clang-format on
}

// The stage's X server is one 1024x768 screen, which Windows programs see as the
// virtual desktop. Windows tells no thread of a change, so a wait ends after a
// short look interval; a stop ends it at once, and every later one.
TEST(Win32Platform, DesktopIsTheVirtualScreenLookedAtOftenAndStopped) {
    auto desktop = platform::desktop_reader();
    EXPECT_EQ(desktop->read(), (platform::DesktopRect{0, 0, 1024, 768}));
    auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(desktop->wait(platform::DesktopReader::forever));
    auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 1s);
    begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(desktop->wait(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 200ms);
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        desktop->stop();
    });
    begun = std::chrono::steady_clock::now();
    while (desktop->wait(platform::DesktopReader::forever)) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
    EXPECT_FALSE(desktop->wait(10ms));
    stopper.join();
}

// Running processes of that image name.
int processes_named(const wchar_t* image) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, image) == 0) ++count;
    CloseHandle(snapshot);
    return count;
}

TEST_F(Win32Test, StopEndsThisWindowsFfmpegWhateverItsFileIsCalled) {
    // taskkill ends the first by name; the others only the stop action's own end.
    for (const char* name : {"ffmpeg.exe", "ffmpeg-7.1.exe", "推流 ffmpeg.exe"}) {
        SCOPED_TRACE(name);
        fs::path renamed = standin.parent_path() / fs::u8path(name);
        if (renamed != standin) fs::copy_file(standin, renamed);
        fs::remove(record);
        ImGuiContext* imgui = ImGui::CreateContext();
        {
            std::ofstream(dir / "config.json", std::ios::binary)
                << render_config(Config{"127.0.0.1", utf8(renamed), "screen"});
            gui::CreationContext context{imgui, [] {}};
            StartupOptions options;
            options.font_candidates = {};
            options.config_path = utf8(dir / "config.json");
            auto app = CorvaneApp::create(context, options);
            // The start-up's question to the file ends first: one process by that name.
            ASSERT_TRUE(wait_until(
                [&] {
                    apply_messages(*app);
                    return app->frame_options.known(utf8(renamed)).has_value();
                },
                20s))
                << "the FFmpeg was never asked";
            app->ffmpeg_found = true;
            app->click_stream();
            ASSERT_TRUE(app->streaming()) << app->log;
            ASSERT_TRUE(wait_until([&] { return fs::exists(record); }, 20s)) << "not started";
            EXPECT_EQ(processes_named(renamed.filename().c_str()), 1);

            app->click_stream();
            EXPECT_EQ(processes_named(renamed.filename().c_str()), 0)
                << "still running once the stop line shows";
            EXPECT_FALSE(app->streaming());
            EXPECT_EQ(app->log, text::log_stopped);
        }
        ImGui::DestroyContext(imgui);
    }
}

// A Winsock listener on a loopback port the system picks.
class Listener {
  public:
    explicit Listener(int family) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        s_ = socket(family, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_storage addr{};
        int len = 0;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        ok_ = bind(s_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(s_, 4) == 0 &&
              getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        s_ = INVALID_SOCKET;
    }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }
    // Takes the connection waiting and tells whether its peer has closed it.
    bool accepted_connection_closed() {
        SOCKET c = accept(s_, nullptr, nullptr);
        if (c == INVALID_SOCKET) return false;
        DWORD ms = 2000;
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
        char byte;
        bool closed = recv(c, &byte, 1, 0) == 0;
        closesocket(c);
        return closed;
    }

    // Takes the connection waiting, reads one request, answers `reply` in two
    // pieces and holds the connection until its peer closes it; the request read.
    // Each reply in turn to a request of one connection; the requests as they came.
    std::string answer(const std::string& reply) { return answer(std::vector{reply}); }
    std::string answer(const std::vector<std::string>& replies) {
        SOCKET c = accept(s_, nullptr, nullptr);
        if (c == INVALID_SOCKET) return {};
        std::string requests;
        char buffer[1024];
        for (const std::string& reply : replies) {
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            requests += request;
            std::size_t half = reply.size() / 2;
            send(c, reply.data(), static_cast<int>(half), 0);
            std::this_thread::sleep_for(50ms);
            send(c, reply.data() + half, static_cast<int>(reply.size() - half), 0);
        }
        DWORD ms = 3000;
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
        recv(c, buffer, 1, 0);
        closesocket(c);
        return requests;
    }

  private:
    SOCKET s_ = INVALID_SOCKET;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

// The question to the server: the request goes out whole, the reply is read
// until it is complete, though the server keeps the connection open; nothing
// from a closed port, which refuses at once, and what came by the time-out from
// a server that takes the connection and says nothing.
TEST(Win32Platform, ExchangeSendsTheRequestAndReadsTheWholeReply) {
    const std::string request = "DESCRIBE rtsp://127.0.0.1/screen RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    const std::string reply = "RTSP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ns=ab";
    Listener listener(AF_INET);
    ASSERT_TRUE(listener.ok());
    platform::SocketAddress address;
    address.port = listener.port();
    address.bytes[0] = 127;
    address.bytes[3] = 1;
    auto served = std::async(std::launch::async, [&] { return listener.answer(reply); });
    auto start = std::chrono::steady_clock::now();
    platform::Exchange whole =
        platform::tcp_exchange(address, request, 2000ms, 65536, reply_complete);
    EXPECT_EQ(whole.failure, platform::Exchange::Failure::none);
    EXPECT_EQ(whole.reply, reply);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "waited for the close";
    EXPECT_EQ(served.get(), request);

    // A challenge answered on the same connection: the follow-up's reply is the one kept.
    const std::string challenge = "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n";
    const std::string again = "DESCRIBE rtsp://127.0.0.1/screen RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    served = std::async(std::launch::async, [&] { return listener.answer({challenge, reply}); });
    int asked = 0;
    platform::Exchange answered =
        platform::tcp_exchange(address, request, 2000ms, 65536, reply_complete,
                               [&](std::string_view got) -> std::optional<std::string> {
                                   if (asked++ > 0) return std::nullopt;
                                   EXPECT_EQ(got, challenge);
                                   return again;
                               });
    EXPECT_EQ(answered.failure, platform::Exchange::Failure::none);
    EXPECT_EQ(answered.reply, reply);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(served.get(), request + again);

    // Connected, but no answer: what came, nothing, once the time is up.
    start = std::chrono::steady_clock::now();
    platform::Exchange unanswered =
        platform::tcp_exchange(address, request, 300ms, 65536, reply_complete);
    EXPECT_EQ(unanswered.failure, platform::Exchange::Failure::none);
    EXPECT_EQ(unanswered.reply, "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

    listener.close();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::tcp_exchange(address, request, 2000ms, 65536, reply_complete).failure,
              platform::Exchange::Failure::refused);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms) << "a refusal waited";
}

// MD5 from CryptoAPI, as RTSP's Digest authentication needs it.
TEST(Win32Platform, Md5IsTheSystemsOwn) {
    auto hex = [](std::string_view bytes) {
        auto digest = platform::md5(bytes);
        std::string text;
        for (std::uint8_t byte : digest.value_or(std::array<std::uint8_t, 16>{})) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", byte);
            text += two;
        }
        return digest ? text : "(none)";
    };
    EXPECT_EQ(hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
}

// The support log's line lands in a file given as standard error, after the
// local time; a program with no standard error, or one whose reader has gone,
// loses the line and nothing else.
TEST_F(Win32Test, SupportLineGoesToStandardErrorWhereThereIsOne) {
    HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
    fs::path log = dir / "support.log";
    HANDLE file = CreateFileW(log.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_ERROR_HANDLE, file);
    platform::write_support_line("日志: 等待启动...");
    platform::write_support_line("日志: 推流已停止");
    CloseHandle(file);
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    CloseHandle(read_end);
    for (HANDLE none : {HANDLE(nullptr), INVALID_HANDLE_VALUE, write_end}) {
        SetStdHandle(STD_ERROR_HANDLE, none);
        platform::write_support_line("日志: lost");
    }
    SetStdHandle(STD_ERROR_HANDLE, own);
    CloseHandle(write_end);

    std::ifstream in(log, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d ", now.wYear, now.wMonth, now.wDay);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // "2027-01-02 09:50:12.345 " and the line.
        EXPECT_EQ(lines[i].substr(0, 11), day) << lines[i];
        EXPECT_EQ(lines[i].size() > 24 ? lines[i][19] : ' ', '.') << lines[i];
    }
    EXPECT_EQ(lines[0].substr(24), "日志: 等待启动...");
    EXPECT_EQ(lines[1].substr(24), "日志: 推流已停止");
}

TEST(Win32Platform, ProbeConnectsToListenersAndNotToClosedPorts) {
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        Listener listener(v6 ? AF_INET6 : AF_INET);
        ASSERT_TRUE(listener.ok());
        platform::SocketAddress address;
        address.v6 = v6;
        address.port = listener.port();
        if (v6) {
            address.bytes = *platform::parse_ipv6("::1");
        } else {
            address.bytes[0] = 127;
            address.bytes[3] = 1;
        }
        EXPECT_TRUE(platform::tcp_probe(address, 2000ms));
        // One probe every few seconds: the server must not be left holding each one.
        EXPECT_TRUE(listener.accepted_connection_closed()) << "the probe kept its connection";
        listener.close();
        // A refusal answers at once, well before the time-out.
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(platform::tcp_probe(address, 2000ms));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms);
    }
}

}  // namespace

// The machine's preset: REG_SZ values under HKEY_LOCAL_MACHINE in the 64-bit
// view; a value missing, of another type or empty is left to its default.
TEST(Win32Platform, MachinePresetReadsTheRegistrysStringValues) {
    const std::wstring key = L"SOFTWARE\\TessalineTest" + std::to_wstring(GetCurrentProcessId());
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    auto set = [handle](const wchar_t* name, DWORD type, const std::wstring& value,
                        bool terminated = true) {
        DWORD size = static_cast<DWORD>((value.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
        ASSERT_EQ(RegSetValueExW(handle, name, 0, type,
                                 reinterpret_cast<const BYTE*>(value.c_str()), size),
                  ERROR_SUCCESS);
    };
    set(L"server_ip", REG_SZ, L"[fe80::1%3]");
    // As a registry editor may store it: without the terminating zero.
    set(L"stream_path", REG_SZ, L"会议室-3", false);
    set(L"ffmpeg_path", REG_SZ, L"C:\\Program Files\\Tessaline\\ffmpeg.exe");
    auto preset = platform::machine_preset_at(utf8(fs::path(key)));
    EXPECT_EQ(preset.server_ip, "[fe80::1%3]");
    EXPECT_EQ(preset.stream_path, "会议室-3");
    EXPECT_EQ(preset.ffmpeg_path, R"(C:\Program Files\Tessaline\ffmpeg.exe)");

    set(L"server_ip", REG_EXPAND_SZ, L"10.0.0.5");
    set(L"stream_path", REG_SZ, L"");
    ASSERT_EQ(RegDeleteValueW(handle, L"ffmpeg_path"), ERROR_SUCCESS);
    preset = platform::machine_preset_at(utf8(fs::path(key)));
    EXPECT_EQ(preset.server_ip + preset.stream_path + preset.ffmpeg_path, "");
    RegCloseKey(handle);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);

    preset = platform::machine_preset_at(utf8(fs::path(key)));
    EXPECT_EQ(preset.server_ip + preset.stream_path + preset.ffmpeg_path, "");
}

// The user's own folder is Tessaline in the roaming application data.
TEST(Win32Platform, UserSettingsFolderIsInTheRoamingAppData) {
    wchar_t app_data[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", app_data, MAX_PATH), 0u);
    auto folder = platform::user_settings_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(fs::u8path(*folder), fs::path(app_data) / "Tessaline");
}
