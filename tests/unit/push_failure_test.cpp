/*
 * Checks how a failed push is explained: failure_of turns FFmpeg's error lines, whether frames
 * went out and the exit code into a PushFailure, and failure_text turns that into a sentence. The
 * lines come first; when they say nothing, the other two inputs decide between an unknown cause
 * and a program that is no FFmpeg. The last tests cover ErrorTail, which puts output arriving in
 * pieces back into lines, and LogLine, which passes on the lines it is given.
 */
#include "core/push_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_line.h"
#include "core/ui_text.h"

namespace {

using Cause = PushFailure::Cause;

// What FFmpeg wrote on its standard error (-loglevel error) in real runs, each
// run's lines whole, with the cause they name. Debian's FFmpeg 5.1 pushing an
// x11grab desktop unless said otherwise.
struct Run {
    const char* what;
    // A comma ends a line; literals without one between them join into one line, so a comma lost
    // or added changes what failure_of is given.
    std::vector<std::string> lines;
    // Compared whole: a row that gives the cause alone expects status and detail at their
    // defaults.
    PushFailure expected;
};
// The closing lines often do not name the cause. For the unknown host the summary says only
// Input/output error and the line before it has the reason; for 453 it says 4XX and the server's
// answer has the number. The 400 run has no such answer line, so its status must come from the
// summary. FFmpeg's own remark, as in (authorization failed), is not part of the detail. Some
// Windows runs give a number, -10051 or -10065, where Linux gives words.
const Run runs[] = {
    {"nothing on the port",
     {"[tcp @ 0x55a0cb518f40] Connection to tcp://127.0.0.1:8554?timeout=0 failed: Connection "
      "refused",
      "Could not write header for output file #0 (incorrect codec parameters ?): Connection "
      "refused",
      "Error initializing output stream 0:0 -- "},
     {Cause::refused}},
    {"SYN dropped (iptables) until the kernel gave up, after 2 minutes",
     {"[tcp @ 0x56197f605400] Connection to tcp://127.0.0.1:8554?timeout=0 failed: Connection "
      "timed out",
      "Could not write header for output file #0 (incorrect codec parameters ?): Connection "
      "timed out",
      "Error initializing output stream 0:0 -- "},
     {Cause::timed_out}},
    {"no route",
     {"[tcp @ 0x558832f8c1c0] Connection to tcp://10.8.9.9:8554?timeout=0 failed: No route to "
      "host",
      "Could not write header for output file #0 (incorrect codec parameters ?): No route to host",
      "Error initializing output stream 0:0 -- "},
     {Cause::unreachable}},
    {"no network",
     {"[tcp @ 0x55cb129dbf40] Connection to tcp://10.9.9.9:8554?timeout=0 failed: Network is "
      "unreachable",
      "Could not write header for output file #0 (incorrect codec parameters ?): Network is "
      "unreachable",
      "Error initializing output stream 0:0 -- "},
     {Cause::unreachable}},
    {"a name no one knows",
     {"[tcp @ 0x559bdbc13f40] Failed to resolve hostname no.such.host.invalid: Temporary failure "
      "in name resolution",
      "Could not write header for output file #0 (incorrect codec parameters ?): Input/output "
      "error",
      "Error initializing output stream 0:0 -- "},
     {Cause::no_such_host}},
    {"400",
     {"Could not write header for output file #0 (incorrect codec parameters ?): Server returned "
      "400 Bad Request",
      "Error initializing output stream 0:0 -- "},
     {Cause::rtsp_status, 400, "Bad Request"}},
    {"401",
     {"[rtsp @ 0x5572fccac780] method ANNOUNCE failed: 401 Unauthorized",
      "Could not write header for output file #0 (incorrect codec parameters ?): Server returned "
      "401 Unauthorized (authorization failed)",
      "Error initializing output stream 0:0 -- "},
     {Cause::rtsp_status, 401, "Unauthorized"}},
    {"403",
     {"[rtsp @ 0x5630b4110780] method ANNOUNCE failed: 403 Forbidden",
      "Could not write header for output file #0 (incorrect codec parameters ?): Server returned "
      "403 Forbidden (access denied)",
      "Error initializing output stream 0:0 -- "},
     {Cause::rtsp_status, 403, "Forbidden"}},
    {"404",
     {"[rtsp @ 0x55e18755e780] method ANNOUNCE failed: 404 Not Found",
      "Could not write header for output file #0 (incorrect codec parameters ?): Server returned "
      "404 Not Found",
      "Error initializing output stream 0:0 -- "},
     {Cause::rtsp_status, 404, "Not Found"}},
    {"453: the status of the server's answer, not FFmpeg's summary of it",
     {"[rtsp @ 0x5607fb271780] method ANNOUNCE failed: 453 Not Enough Bandwidth",
      "Could not write header for output file #0 (incorrect codec parameters ?): Server returned "
      "4XX Client Error, but not one of 40{0,1,3,4}",
      "Error initializing output stream 0:0 -- "},
     {Cause::rtsp_status, 453, "Not Enough Bandwidth"}},
    {"500",
     {"[rtsp @ 0x55ad17e9c780] method ANNOUNCE failed: 500 Internal Server Error",
      "Could not write header for output file #0 (incorrect codec parameters ?): Server returned "
      "5XX Server Error reply",
      "Error initializing output stream 0:0 -- "},
     {Cause::rtsp_status, 500, "Internal Server Error"}},
    {"the server gone mid-push",
     {"av_interleaved_write_frame(): Broken pipe"},
     {Cause::connection_lost}},
    {"no such grabber",
     {"Unknown input format: 'nosuchgrab'"},
     {Cause::no_grabber, 0, "nosuchgrab"}},
    {"no such encoder", {"Unknown encoder 'nosuchenc'"}, {Cause::no_encoder, 0, "nosuchenc"}},
    {"no display",
     {"[x11grab @ 0x5620ab46f780] Cannot open display :88, error 1.", ":88: Input/output error"},
     {Cause::no_desktop}},
    {"the display gone mid-push",
     {"[x11grab @ 0x55ed9451e740] Failed to query xcb pointer",
      ":58: Generic error in an external library"},
     {Cause::no_desktop}},
    // The bundled ffmpeg.exe (FFmpeg 5.1 for Windows) under Wine, pushing gdigrab's desktop.
    {"Windows: no network",
     {"[tcp @ 0000000000c84700] Connection to tcp://10.9.9.9:8554?timeout=0 failed: Error number "
      "-10051 occurred",
      "Could not write header for output file #0 (incorrect codec parameters ?): Error number "
      "-10051 occurred",
      "Error initializing output stream 0:0 -- "},
     {Cause::unreachable}},
    {"Windows: no route",
     {"[tcp @ 0000000000c84700] Connection to tcp://10.8.9.9:8554?timeout=0 failed: Error number "
      "-10065 occurred",
      "Could not write header for output file #0 (incorrect codec parameters ?): Error number "
      "-10065 occurred",
      "Error initializing output stream 0:0 -- "},
     {Cause::unreachable}},
    {"Windows: a name no one knows",
     {"[tcp @ 0000000000c84740] Failed to resolve hostname no.such.host.invalid: Temporary "
      "failure in name resolution",
      "Could not write header for output file #0 (incorrect codec parameters ?): I/O error",
      "Error initializing output stream 0:0 -- "},
     {Cause::no_such_host}},
    {"Windows: 401",
     {"[rtsp @ 0000000000c848c0] method ANNOUNCE failed: 401 Unauthorized",
      "Could not write header for output file #0 (incorrect codec parameters ?): Server returned "
      "401 Unauthorized (authorization failed)",
      "Error initializing output stream 0:0 -- "},
     {Cause::rtsp_status, 401, "Unauthorized"}},
    {"Windows: no such window",
     {"[gdigrab @ 0000000000c81b00] Can't find window 'NoSuchWindow', "
      "aborting.",
      "title=NoSuchWindow: I/O error"},
     {Cause::other, 0, "Can't find window 'NoSuchWindow', aborting."}},
    {"anything else: the last words that say something, without FFmpeg's closing ones",
     {"[tcp @ 0x55db33cca1c0] Connection to tcp://10.6.9.9:8554?timeout=0 failed: Invalid "
      "argument",
      "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument",
      "Error initializing output stream 0:0 -- "},
     {Cause::other, 0, "Connection to tcp://10.6.9.9:8554?timeout=0 failed: Invalid argument"}},
};

TEST(PushFailureTest, RealFfmpegLinesNameTheirCause) {
    for (const auto& run : runs) {
        EXPECT_EQ(failure_of(run.lines, false, 1), run.expected) << run.what;
        // The same when its frames had gone out: a push cut, not one refused.
        EXPECT_EQ(failure_of(run.lines, true, 1), run.expected) << run.what;
    }
}

TEST(PushFailureTest, SilenceIsNoFfmpegUnlessFramesWentOutOrASignalEndedIt) {
    // With no words and no frames the exit code decides, and the edge lies between 127 and 128: 0,
    // 3 and 127 give not_ffmpeg, while 128, 137 and -1 give unknown. Lines of blanks count as no
    // words. A closing line such as Error initializing output stream is different: it names no
    // cause but shows that an FFmpeg spoke, so exit code 1 gives unknown there.
    struct Case {
        std::vector<std::string> lines;
        bool sent_frames;
        int exit_code;
        Cause expected;
    } cases[] = {
        {{}, false, 0, Cause::not_ffmpeg},    // /bin/true
        {{}, false, 127, Cause::not_ffmpeg},  // the last code a program exits with itself
        {{" ", ""}, false, 3, Cause::not_ffmpeg},
        {{}, false, 128, Cause::unknown},  // 128 + a signal
        {{}, false, 137, Cause::unknown},
        // Ended by SIGTERM, which FFmpeg takes as a request to end (real, Debian's).
        {{"Error closing progress log, loss of information possible: Immediate exit requested"},
         false,
         255,
         Cause::unknown},
        {{}, false, -1, Cause::unknown},  // no status to be had
        {{}, true, 0, Cause::unknown},    // it sent frames: an FFmpeg after all
        {{"Error initializing output stream 0:0 -- "}, false, 1, Cause::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_of(c.lines, c.sent_frames, c.exit_code).cause, c.expected)
            << c.lines.size() << " lines, frames " << c.sent_frames << ", code " << c.exit_code;
}

TEST(PushFailureTest, EveryCauseIsSaidWithWhatToCheck) {
    // Expected texts are named constants where the sentence is fixed and written out where
    // failure_text builds it from the status or detail. Statuses 500 and 462 share a general
    // sentence that takes the number, with the server's words after it if there are any; 462 has
    // none, so the bracket closes right after the number. An unknown cause gives an empty text.
    struct Case {
        PushFailure failure;
        std::string text;
    } cases[] = {
        {{Cause::unknown}, ""},
        {{Cause::refused}, std::string(text::cause_refused)},
        {{Cause::unreachable}, std::string(text::cause_unreachable)},
        {{Cause::timed_out}, std::string(text::cause_timed_out)},
        {{Cause::no_such_host}, std::string(text::cause_no_such_host)},
        {{Cause::rtsp_status, 400, "Bad Request"}, std::string(text::cause_status_400)},
        {{Cause::rtsp_status, 401, "Unauthorized"}, std::string(text::cause_status_401)},
        {{Cause::rtsp_status, 403, "Forbidden"}, std::string(text::cause_status_403)},
        {{Cause::rtsp_status, 404, "Not Found"}, std::string(text::cause_status_404)},
        {{Cause::rtsp_status, 453, "Not Enough Bandwidth"}, std::string(text::cause_status_453)},
        {{Cause::rtsp_status, 500, "Internal Server Error"},
         "服务器拒绝推流（RTSP 500 Internal Server Error），请检查推流路径和服务器设置"},
        {{Cause::rtsp_status, 461, "Unsupported Transport"}, std::string(text::cause_status_461)},
        {{Cause::rtsp_status, 462, ""}, "服务器拒绝推流（RTSP 462），请检查推流路径和服务器设置"},
        {{Cause::connection_lost}, std::string(text::cause_connection_lost)},
        {{Cause::no_grabber, 0, "gdigrab"}, "FFmpeg缺少屏幕采集（gdigrab），请换用完整的FFmpeg"},
        {{Cause::no_encoder, 0, "libx264"}, "FFmpeg缺少H.264编码器（libx264），请换用完整的FFmpeg"},
        {{Cause::no_desktop}, std::string(text::cause_no_desktop)},
        {{Cause::not_ffmpeg}, std::string(text::cause_not_ffmpeg)},
        {{Cause::other, 0, "Invalid argument"}, "FFmpeg报错: Invalid argument"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.failure), c.text) << c.text;
    // With a user name or password given, a 401 says they are wrong; nothing else changes.
    for (const auto& c : cases) {
        bool unauthorized = c.failure.status == 401;
        EXPECT_EQ(failure_text(c.failure, true),
                  unauthorized ? std::string(text::cause_status_401_wrong) : c.text);
    }
}

TEST(PushFailureTest, OwnWordsAreTrimmedAndCutWhole) {
    // FFmpeg's prefix and blanks go; a long line is cut, never inside a character.
    std::string long_line = "[rtsp @ 0x1] " + std::string(158, 'x') + "端口 ";
    // Without the prefix and the last blank, 158 x's and two characters of three bytes each are
    // left, 164 bytes. The limit falls inside the first of the two, so the cut goes back to its
    // start and adds three dots, which makes 161 bytes.
    PushFailure failure = failure_of({long_line}, false, 1);
    EXPECT_EQ(failure.cause, Cause::other);
    EXPECT_EQ(failure.detail, std::string(158, 'x') + "...") << "cut inside 端";
    // The carriage return goes with the blanks, so a line ended the Windows way gives the same
    // detail.
    EXPECT_EQ(failure_of({"  Option not found\r"}, false, 1).detail, "Option not found");
    // Without a part's own words, the last line of any.
    EXPECT_EQ(failure_of({"first", "second"}, false, 1).detail, "second");
    // A bracket that is no FFmpeg prefix stays.
    EXPECT_EQ(failure_of({"[note] x"}, false, 1).detail, "[note] x");
}

TEST(PushFailureTest, ErrorTailKeepsTheLastLinesOfWhatArrivesInPieces) {
    ErrorTail tail;
    // The first piece completes one line and leaves sec waiting; the second piece finishes it as
    // second, and its carriage return and empty line are dropped. The last word has no line feed
    // yet, but lines() gives it too, so words cut off by the end of the output are not lost.
    tail.take("first\nsec");
    tail.take("ond\r\n\nthird");
    EXPECT_EQ(tail.lines(), (std::vector<std::string>{"first", "second", "third"}));
    // Three more than fit, so first, second and third are pushed out whether or not the unfinished
    // third takes the first of these onto its end.
    for (std::size_t i = 0; i < ErrorTail::max_lines + 3; ++i) tail.take("line\n");
    // A line over the limit keeps its first max_line bytes and loses the other 10, here with no
    // dots to mark the cut.
    tail.take(std::string(ErrorTail::max_line + 10, 'y') + "\n");
    std::vector<std::string> lines = tail.lines();
    // Stops here if the count is off, since front() and back() on an empty vector are undefined.
    ASSERT_EQ(lines.size(), ErrorTail::max_lines);
    EXPECT_EQ(lines.front(), "line");
    EXPECT_EQ(lines.back(), std::string(ErrorTail::max_line, 'y'));
}

// A plain function keeps nothing between calls, so what it hears is gathered here for the test to
// compare.
std::vector<std::string> echoed;
void echo(std::string_view line) {
    // Makes a string of its own: a view would refer to text that the next assignment may replace.
    echoed.emplace_back(line);
}

// Each line set goes to the echo once, however it is set, a repeated one too.
TEST(PushFailureTest, LogLineEchoesEveryLineItIsGiven) {
    // Without this a repeated run in the same process would find the last run's lines still there.
    echoed.clear();
    LogLine log;
    log = "before";  // no echo yet: nothing
    // The line already held is not passed on when the echo is set, so before is not in the
    // expected list.
    log.echo_to(echo);
    // A line can be set from a text constant, a std::string or a literal, and each way has to
    // reach the echo.
    log = text::log_waiting;
    log = std::string(text::log_stopped);
    log = "日志: x";
    log = "日志: x";
    // Copying a LogLine sets no line: the echo hears nothing more, and the four lines set since
    // echo_to are the whole list.
    LogLine copy = log;
    EXPECT_EQ(copy, log);
    EXPECT_EQ(log, std::string_view("日志: x"));
    EXPECT_EQ(echoed,
              (std::vector<std::string>{std::string(text::log_waiting),
                                        std::string(text::log_stopped), "日志: x", "日志: x"}));
}

}  // namespace
