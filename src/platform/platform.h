// What the program needs from the operating system. One implementation per
// platform (posix/, win32/); the build picks one, the rest of the program never asks.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// --- Start-up ----------------------------------------------------------------

// Libraries are loaded from the system folder only, never from the program's own
// folder or the current one, where a downloaded file may lie. First thing in main,
// before anything loads one; does nothing where there is no such search.
void restrict_library_search();

// --- Console -----------------------------------------------------------------

// Both console code pages to UTF-8; does nothing where there is no such thing.
void set_console_utf8();

// `line` on standard error as one line, after the local time
// ("2027-01-02 09:50:12.345 "), in one write. Harmless where there is no
// standard error or it is gone (a Windows program started without a console, a
// closed terminal): the line is then lost.
void write_support_line(std::string_view line);

// --- Process -----------------------------------------------------------------

// Process-wide settings made once at start: a write beyond the file-size limit
// fails with an error instead of ending the program. Children start without them.
void prepare_process();

// --- Fonts -------------------------------------------------------------------

struct FontCandidate {
    std::string path;
    std::string key;  // the file name without its extension
    int face_index;   // face within a collection file
};

// The system's Chinese fonts, best first.
std::vector<FontCandidate> font_candidates();

// --- Files -------------------------------------------------------------------

// The whole file, or nothing if it cannot be opened or read (a directory included).
std::optional<std::string> read_file(const std::string& path);

struct WriteResult {
    bool ok = false;
    std::string error;  // when not ok: the system's text and code, e.g. "... (os error 28)"
    explicit operator bool() const { return ok; }
};

// A file mapped read-only into memory, for as long as this object lives.
class MappedFile {
  public:
    virtual ~MappedFile() = default;
    virtual const unsigned char* data() const = 0;
    virtual std::size_t size() const = 0;
};

// The file mapped read-only: pages are read in only when touched, and stay clean
// and reclaimable. Nothing if it cannot be opened or mapped, or is empty (there
// is nothing to map); a directory included. On POSIX a file cut short while
// mapped kills whoever reads its lost pages (SIGBUS): fit for system fonts,
// which are replaced by a rename, never rewritten in place.
std::unique_ptr<MappedFile> map_file(const std::string& path);

// Replaces the file with `bytes` so that it is always either the old file whole or
// the new one whole: written beside it under another name, then renamed over it.
// A symbolic link is followed to its final target, which is replaced; the link stays.
// After a success, temporary files of earlier saves whose process has ended are removed.
WriteResult replace_file(const std::string& path, std::string_view bytes);

// A new file at `path` holding `bytes`, written beside it and then put in place
// whole; never replaces what is there (then not ok, and nothing changed).
WriteResult create_file(const std::string& path, std::string_view bytes);

// The folder at `path` and its parents, made where missing; ok when it is there.
WriteResult make_folders(const std::string& path);

// `name` inside `folder`, joined by the system's separator.
std::string join_path(const std::string& folder, std::string_view name);

// Whether a file-system entry of any kind exists at `path`, following links.
bool path_exists(const std::string& path);

// What tells one version of a file from another: which file it is, its size and
// its times. Another file put in its place, or the file rewritten, differs.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version of the file at `path`, following links; nothing if there is none.
std::optional<FileVersion> file_version(const std::string& path);

// --- Per-user settings -------------------------------------------------------

// What the machine-wide install set for every user of the machine; a value it
// did not set is empty.
struct MachinePreset {
    std::string server_ip;
    std::string stream_path;
    std::string ffmpeg_path;
    std::string publish_user{};
    std::string publish_password{};
    // Off only where the install said so (SOUND=0).
    bool push_sound = true;
};

// Windows: the REG_SZ values server_ip, stream_path, ffmpeg_path and
// publish_user of the key `where` under HKEY_LOCAL_MACHINE, in the 64-bit view,
// which only an administrator can write, publish_password, a REG_BINARY
// encrypted for the machine (DPAPI's machine scope), which every user's program
// can decrypt and no file holds in plain text, and push_sound, the REG_SZ "0"
// for off. Elsewhere: the string members of the JSON file `where` and the
// boolean push_sound, taken only when root owns it and no one else may write
// it; a password there would be plain text for every user, so none is read.
MachinePreset machine_preset_at(const std::string& where);

// The machine's own: HKLM\SOFTWARE\Tessaline, or /etc/tessaline/preset.json.
MachinePreset machine_preset();

// The folder of this user's own settings: Tessaline in the user's roaming
// application data (%APPDATA%); elsewhere $XDG_CONFIG_HOME/tessaline or
// ~/.config/tessaline. Nothing when the system names no such folder.
std::optional<std::string> user_settings_folder();

// --- Secrets -----------------------------------------------------------------

// The secret kept at `path` by save_secret; nothing when there is none, or it
// cannot be read or decrypted.
std::optional<std::string> load_secret(const std::string& path);

// Keeps `secret` at `path`, replacing what was there whole: POSIX a file that
// only its owner can read or write (mode 0600, from its creation on); Windows
// the secret encrypted for this user (DPAPI's user scope), so the file holds no
// plain text.
WriteResult save_secret(const std::string& path, std::string_view secret);

// Removes the secret kept at `path`; ok when there is none.
WriteResult remove_secret(const std::string& path);

// --- Network -----------------------------------------------------------------

struct SocketAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // first 4 used for IPv4
    std::uint32_t scope_id = 0;
    std::uint16_t port = 0;
};

// The 4 bytes of a dotted IPv4 address: four decimal octets, no leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);

// The 16 bytes of an IPv6 address in its text form (no brackets, no zone), read
// as the POSIX inet_pton reads it, on every system.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

// A TCP handshake with `address` within `timeout`; closed at once, nothing sent.
bool tcp_probe(const SocketAddress& address, std::chrono::milliseconds timeout);

// What came of one request: the reply, as far as it came, or why none came.
struct Exchange {
    enum class Failure {
        none,     // connected and sent: `reply` holds what came back by then
        refused,  // the peer, or the network, said no at once (reset, unreachable)
        silent,   // nothing answered the connection in time: a link that swallows it
    };
    Failure failure = Failure::none;
    std::string reply;
};

// What to send next on the same connection, given the whole reply to the last
// request (an answer to a server's challenge); nothing: the exchange is over.
using FollowUp = std::function<std::optional<std::string>(std::string_view reply)>;

// Connects to `address`, sends `request` and reads the reply until `whole` says
// it is complete, the peer closes, `limit` bytes have come or `timeout` has
// passed since the start, whichever is first. A whole reply goes to `next`,
// whose request, if any, goes on the same connection, its reply read the same
// way and replacing the one before, within the same `timeout`.
Exchange tcp_exchange(const SocketAddress& address, std::string_view request,
                      std::chrono::milliseconds timeout, std::size_t limit,
                      bool (*whole)(std::string_view), const FollowUp& next = {});

// --- Hashes ------------------------------------------------------------------

// The MD5 digest of `bytes`, from the system's own or a system library (RTSP's
// Digest authentication is built on it); nothing where that cannot be had.
std::optional<std::array<std::uint8_t, 16>> md5(std::string_view bytes);

// --- Processes ---------------------------------------------------------------

// A started child, shared by the watcher that waits for it and the stop action
// that may end it first.
class Child {
  public:
    virtual ~Child() = default;
    // Blocks until the child ends, and reaps it; its exit status (128 + signal for
    // a signal). Called once, by the watcher.
    virtual int wait() = 0;
    // Ends the child at once if it still runs (SIGKILL, TerminateProcess) and waits
    // up to `timeout` for its end (on POSIX: for wait() to have reaped it); true once
    // ended. Safe from any thread, before, during or after wait(); never reaches
    // another process that was given the same id later.
    virtual bool terminate(std::chrono::milliseconds timeout) = 0;
    // Blocks for what the child writes to its standard output, when spawned with
    // ChildOutput::pipe; 0 once the child has closed it (it ended) or there is none.
    // One reader at a time.
    virtual std::size_t read_output(char* buffer, std::size_t size) = 0;
    // The same for its standard error, when spawned with its error to a pipe. A
    // reader must keep reading to the end: a full pipe would stall the child.
    virtual std::size_t read_error(char* buffer, std::size_t size) = 0;
    // Writes up to `size` bytes to its standard input, when spawned with
    // ChildInput::pipe, waiting at most `timeout` for room in the pipe: how many
    // went (0 when it stayed full), or nothing once the child no longer reads it
    // (it ended or closed it) or there is no pipe. Never blocks longer, and a
    // child that ended makes it fail, not the caller. One writer at a time.
    virtual std::optional<std::size_t> write_input(const char* data, std::size_t size,
                                                   std::chrono::milliseconds timeout) {
        (void)data;
        (void)size;
        (void)timeout;
        return std::nullopt;
    }
    // Closes our end of its standard input: the child reads its end. By the writer.
    virtual void close_input() {}
};

// Where a spawned child's standard output, or error, goes.
enum class ChildOutput { null_device, pipe };
// Where its standard input comes from: ours, or a pipe written by Child::write_input.
enum class ChildInput { inherited, pipe };

struct SpawnResult {
    std::unique_ptr<Child> child;  // null on failure
    std::string error;             // the system's text and code, e.g. "... (os error 2)"
};

// Starts `program` (exactly as given, no search, no shell) with `args`: standard
// output to the null device or to a pipe read by Child::read_output, standard
// error likewise (Child::read_error), standard input by default inherited as a
// program started by hand gets it: run from a terminal, FFmpeg still takes its
// keys there ("q" ends the push cleanly); the Windows window usually has none to
// pass on. Or a pipe of a few kilobytes written by Child::write_input (the sound).
// A child that outlives us finds its pipes without a reader or a writer: its
// writes to them fail (on POSIX it starts with SIGPIPE ignored, so a write fails,
// not the child), and its standard input ends.
SpawnResult spawn(const std::string& program, const std::vector<std::string>& args,
                  ChildOutput output = ChildOutput::null_device,
                  ChildOutput error = ChildOutput::null_device,
                  ChildInput input = ChildInput::inherited);

// Runs a tool found on the search path to its end: input from the null device,
// both outputs read to their end and dropped. False if it could not be run.
bool run_to_completion(const std::string& program, const std::vector<std::string>& args);

// FFmpeg's screen grabber on this platform: "-f format" and "-i input".
struct ScreenGrab {
    std::string format;
    std::string input;
};
ScreenGrab screen_grab();

// --- Sound -------------------------------------------------------------------

// What the PC plays, as the window hands it to FFmpeg: 48 kHz, two channels,
// 16-bit signed samples, interleaved.
inline constexpr int sound_rate = 48000;
inline constexpr int sound_channels = 2;

// A capture of what the PC plays on its default output, following the default
// as it changes (headphones plugged in or out, a USB speaker, a dock). read from
// one thread at a time; stop from any.
class SoundCapture {
  public:
    virtual ~SoundCapture() = default;
    // Waits up to `timeout` for what plays and appends it to `pcm` in whole frames.
    // False once the capture is lost for good (why() says why) or stopped.
    virtual bool read(std::vector<std::int16_t>& pcm, std::chrono::milliseconds timeout) = 0;
    // Why the capture could not go on, in the system's words.
    virtual std::string why() const = 0;
    // Makes a read that waits, and every later one, return false.
    virtual void stop() = 0;
};

struct SoundOpen {
    std::unique_ptr<SoundCapture> capture;  // null where there is nothing to capture
    std::string error;                      // then why: no output device, the system's text
};

// Opens a capture of the default output: on Windows its loopback, or a capture
// device that mirrors it where the driver gives no loopback; on Linux the
// default sink's monitor.
SoundOpen open_output_capture();
// Loads what a capture needs (on Linux, libpulse and the libraries it brings) on
// the calling thread, once: their initialisers then run on the thread that
// starts the push, not on a worker that may still run when the program ends.
void prepare_output_capture();

// --- Desktop -----------------------------------------------------------------

// The area the screen grab captures, in pixels: X's screen, Windows' virtual desktop.
struct DesktopRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const DesktopRect&, const DesktopRect&) = default;
};

// Reads the desktop's area as it is now, and waits for it to change, keeping what
// that needs (a display connection) while it lives. read and wait from one thread
// at a time; stop from any.
class DesktopReader {
  public:
    static constexpr std::chrono::milliseconds forever = std::chrono::milliseconds::max();

    virtual ~DesktopReader() = default;
    // Nothing when there is no desktop to read.
    virtual std::optional<DesktopRect> read() = 0;
    // Returns once the desktop may have changed or `timeout` has passed, whichever
    // comes first; where the system does not tell, after a short while at most.
    // False once stop() has been called.
    virtual bool wait(std::chrono::milliseconds timeout) = 0;
    virtual void stop() = 0;
};
std::unique_ptr<DesktopReader> desktop_reader();

// A program and its arguments.
struct Command {
    std::string program;
    std::vector<std::string> args;
};

// The command that ends every FFmpeg process of the machine.
Command kill_command();

}  // namespace platform
