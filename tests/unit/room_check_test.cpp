// Who holds the room: the session name a push announces, the server's answer to
// DESCRIBE read into a holder, and the question asked of a real socket.
#include "core/room_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/push_failure.h"
#include "core/rtsp_auth.h"
#include "core/ui_text.h"
#include "monitor_fixtures.h"

using namespace std::chrono_literals;

namespace {

// The reference claim: other claims here reuse its click_ms, plus or minus a few milliseconds, or
// click at 1 or 5, so "earlier" and "later" are always relative to it.
const PushClaim mine{"00000000000000aa", 1'700'000'000'500};

// Content headers go in only with a body, so a reply without sdp is whole at its blank line. The
// length is taken from sdp itself, which keeps the two in step.
std::string reply(const std::string& status, const std::string& sdp = "") {
    std::string head = "RTSP/1.0 " + status + "\r\nCSeq: 1\r\n";
    if (!sdp.empty())
        head += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                "\r\n";
    return head + "\r\n" + sdp;
}

// Only the s= line varies, since that is where a publisher's session name travels; the rest is a
// minimal one-video description.
std::string sdp_named(const std::string& name) {
    return "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=" + name +
           "\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
}

TEST(RoomCheck, SessionNameStatesTheWindowAndTheClick) {
    // The literal pins the text form, because another window must be able to read it; the next
    // check reads the same name back into an equal claim.
    EXPECT_EQ(session_name(mine), "Tessaline 00000000000000aa 1700000000500");
    EXPECT_EQ(claim_of_session(session_name(mine)), mine);
    std::string id = new_window_id();
    EXPECT_EQ(id.size(), 16u);
    // A freshly drawn id has to survive the round trip too, here with a one-digit click, so the
    // click has no fixed width.
    EXPECT_EQ(claim_of_session(session_name({id, 5}))->window, id);
    EXPECT_NE(new_window_id(), new_window_id());
    // Near misses of the form: a missing click, one that is no number or is negative, capital
    // letters in the id, a lower-case first word, a fourth field. Reading any of them as a claim
    // would rank a stranger by a click it never made.
    for (const char* other :
         {"Stream", "", "Tessaline", "Tessaline 00aa", "Tessaline 00aa x", "Tessaline 00AA 5",
          "Tessaline 00aa -5", "tessaline 00aa 5", "Tessaline 00aa 5 6"})
        EXPECT_EQ(claim_of_session(other), std::nullopt) << other;
}

TEST(RoomCheck, ReplyToldAsWhoHoldsThePath) {
    // The click decides first and the window id only breaks a tie: at equal click_ms, ...bb is
    // above ...aa and counts as later, ...01 is below it and counts as earlier. Any reply that
    // neither describes a stream nor says 404 ends as unknown, not as free.
    const struct {
        const char* name;
        std::string reply;
        RoomHolder holder;
    } cases[] = {
        {"no one publishes", reply("404 Not Found"), RoomHolder::free},
        {"this window", reply("200 OK", sdp_named(session_name(mine))), RoomHolder::ours},
        {"this window, bare line ends",
         "RTSP/1.0 200 OK\r\n\r\nv=0\ns=" + session_name(mine) + "\nt=0 0\n", RoomHolder::ours},
        {"another window, a later click",
         reply("200 OK", sdp_named(session_name({"00000000000000bb", mine.click_ms + 1}))),
         RoomHolder::later},
        {"another window, an earlier click",
         reply("200 OK", sdp_named(session_name({"00000000000000bb", mine.click_ms - 1}))),
         RoomHolder::earlier},
        {"the same millisecond, the larger window number keeps it",
         reply("200 OK", sdp_named(session_name({"00000000000000bb", mine.click_ms}))),
         RoomHolder::later},
        {"the same millisecond, a smaller window number",
         reply("200 OK", sdp_named(session_name({"0000000000000001", mine.click_ms}))),
         RoomHolder::earlier},
        {"a publisher that names itself otherwise", reply("200 OK", sdp_named("Stream")),
         RoomHolder::someone},
        {"a description without a name", reply("200 OK", "v=0\r\nt=0 0\r\n"), RoomHolder::someone},
        {"the server wants a password", reply("401 Unauthorized"), RoomHolder::unknown},
        {"the server does not answer the question", reply("405 Method Not Allowed"),
         RoomHolder::unknown},
        {"not RTSP", "HTTP/1.1 200 OK\r\n\r\n", RoomHolder::unknown},
        {"nothing", "", RoomHolder::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(holder_of_reply(c.reply, mine), c.holder) << c.name;
}

TEST(RoomCheck, ReplyIsWholeOnceItsAnnouncedBodyIsIn) {
    std::string whole = reply("200 OK", sdp_named("x"));
    EXPECT_TRUE(reply_complete(whole));
    // One byte short of the announced Content-Length, although the headers are all there: the
    // blank line alone does not finish a reply with a body.
    EXPECT_FALSE(reply_complete(whole.substr(0, whole.size() - 1)));
    EXPECT_FALSE(reply_complete("RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n"));
    EXPECT_TRUE(reply_complete("RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n"));
    EXPECT_TRUE(reply_complete("RTSP/1.0 200 OK\r\ncontent-length: 2\r\n\r\nab"));
    // Three bytes announced, two present. This is the telling case for header names in any letter
    // case: a reader that missed the capitals would see no body announced and call the reply
    // whole.
    EXPECT_FALSE(reply_complete("RTSP/1.0 200 OK\r\nCONTENT-LENGTH: 3\r\n\r\nab"));
}

TEST(RoomCheck, RequestAsksAboutThePushAddressAndNoMore) {
    // The path has a slash of its own, which must reach the request line unescaped.
    Config config{"127.0.0.1", "/usr/bin/ffmpeg", "floor2/room-3"};
    EXPECT_EQ(describe_request(config),
              "DESCRIBE rtsp://127.0.0.1:8554/floor2/room-3 RTSP/1.0\r\nCSeq: 1\r\n"
              "Accept: application/sdp\r\nUser-Agent: Tessaline\r\n\r\n");
    // Line ends, blanks and control characters would split the request line or add a header of
    // their own, so such a path yields no request at all.
    for (const char* path : {"a\r\nX-Evil: 1", "a b", "a\tb", "a\x7f"}) {
        config.stream_path = path;
        EXPECT_EQ(describe_request(config), std::nullopt) << path;
    }
}

// A refusal while someone publishes there names the busy room, one of our own
// earlier connection the server's hold of it; a password, or no one there, as before.
TEST(RoomCheck, RefusalInABusyRoomNamesTheRoom) {
    using Cause = PushFailure::Cause;
    // Carries a detail text on purpose: the room_busy rows expect it dropped and the status kept,
    // while the free and unknown rows expect the failure back unchanged, text included.
    const PushFailure refused{Cause::rtsp_status, 400, "Bad Request"};
    // Only a status refusal can turn into a room cause. A 401 stays as it is even with a publisher
    // there, and so does a lost connection, which has no status.
    const struct {
        PushFailure failure;
        RoomHolder room;
        PushFailure expected;
    } cases[] = {
        {refused, RoomHolder::later, {Cause::room_busy, 400}},
        {refused, RoomHolder::earlier, {Cause::room_busy, 400}},
        {refused, RoomHolder::someone, {Cause::room_busy, 400}},
        {{Cause::rtsp_status, 453}, RoomHolder::earlier, {Cause::room_busy, 453}},
        {{Cause::rtsp_status, 403}, RoomHolder::ours, {Cause::room_held, 403}},
        {refused, RoomHolder::free, refused},
        {refused, RoomHolder::unknown, refused},
        {{Cause::rtsp_status, 401}, RoomHolder::earlier, {Cause::rtsp_status, 401}},
        {{Cause::connection_lost}, RoomHolder::later, {Cause::connection_lost}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_in_room(c.failure, c.room), c.expected)
            << static_cast<int>(c.failure.cause) << " " << static_cast<int>(c.room);
    // The status number is carried through into the sentence, 453 here and 400 below.
    EXPECT_EQ(failure_text({Cause::room_busy, 453}),
              "会场已有主播正在推流（服务器不接受新的推流，RTSP 453），"
              "请正在推流的主播停止投屏，或请管理员设置服务器接受新主播接管");
    EXPECT_EQ(failure_text({Cause::room_held, 400}),
              "服务器未放开本机断开的推流连接（RTSP 400），服务器放开后可推流");
}

// A server on 127.0.0.1:8554 that answers the requests of one connection with
// `answers` in turn, each in two pieces, and then keeps it open; or says
// nothing at all.
class OneShotServer {
  public:
    // Wraps the single answer in a list. Even a silent server needs that one entry, empty as it
    // may be, because the thread reads one request per answer.
    explicit OneShotServer(std::string answer, bool silent = false)
        : OneShotServer(std::vector<std::string>{std::move(answer)}, silent) {}
    // Binds and listens on the caller's thread, so once the constructor returns a client can
    // connect without racing the accept. It throws before the thread exists if the port is taken.
    explicit OneShotServer(std::vector<std::string> answers, bool silent = false) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The tests open the same port again and again; without SO_REUSEADDR a connection of the
        // previous server still in TIME_WAIT could make bind fail.
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(8554);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen on 8554");
        // The thread works on this object's fd_ and requests_ without a lock, so nobody may read
        // requests_ before joining it.
        thread_ = std::thread([this, answers = std::move(answers), silent] {
            pollfd p{fd_, POLLIN, 0};
            // Bounded, so that a test whose client never connects does not hang in the join.
            if (::poll(&p, 1, 5000) != 1) return;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            char buffer[2048];
            // Lives across the answers: bytes received beyond one request's blank line belong to
            // the next one.
            std::string pending;
            for (const std::string& answer : answers) {
                while (pending.find("\r\n\r\n") == std::string::npos) {
                    pollfd in{client, POLLIN, 0};
                    ssize_t n =
                        ::poll(&in, 1, 3000) == 1 ? ::recv(client, buffer, sizeof buffer, 0) : 0;
                    // A time-out is mapped to 0 above, so it ends the reading just as a closed
                    // connection or an error does; the search below then finds no blank line and
                    // leaves the loop.
                    if (n <= 0) break;
                    pending.append(buffer, static_cast<std::size_t>(n));
                }
                std::size_t end = pending.find("\r\n\r\n");
                if (end == std::string::npos) break;
                requests_.push_back(pending.substr(0, end + 4));
                pending.erase(0, end + 4);
                // The request is already kept by now, so a silent server still shows what it was
                // asked.
                if (silent) break;
                // Two sends 50 ms apart make a client that takes its first read for the whole
                // reply fail. MSG_NOSIGNAL keeps a client that has already closed from ending the
                // test process with SIGPIPE.
                std::size_t half = answer.size() / 2;
                (void)!::send(client, answer.data(), half, MSG_NOSIGNAL);
                std::this_thread::sleep_for(50ms);
                (void)!::send(client, answer.data() + half, answer.size() - half, MSG_NOSIGNAL);
            }
            // Held open: the reply is whole by its length, not by the close; a
            // request more than the answers is kept too.
            pollfd done{client, POLLIN, 0};
            // Returns as soon as the client closes or sends more, otherwise after 3 s. An
            // unexpected extra request is thus recorded and shows up in the count.
            if (::poll(&done, 1, 3000) == 1) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n > 0) requests_.emplace_back(buffer, static_cast<std::size_t>(n));
            }
            ::close(client);
        });
    }
    ~OneShotServer() {
        ::shutdown(fd_, SHUT_RDWR);
        // The join comes before the close because the thread uses fd_, and a std::thread destroyed
        // while joinable terminates the process. After requests() there is nothing left to join.
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string request() { return requests().empty() ? std::string() : requests_.front(); }
    // Waits for the thread to end, so call it only after the client is done; before that it blocks
    // for as long as the server waits. Later calls return at once, and the reference lives as long
    // as the server.
    const std::vector<std::string>& requests() {
        if (thread_.joinable()) thread_.join();
        return requests_;
    }

  private:
    int fd_ = -1;
    std::thread thread_;
    std::vector<std::string> requests_;
};

// Each server has its own block so that its port is free again before the next one binds, and so
// that nothing listens there for the refused case further down.
TEST(RoomCheck, ServerIsAskedOnThePushesOwnPortAndItsAnswerRead) {
    const Config config{"127.0.0.1", "/usr/bin/ffmpeg", "screen"};
    const PushClaim theirs{"00000000000000bb", mine.click_ms + 10};
    {
        OneShotServer server(reply("200 OK", sdp_named(session_name(theirs))));
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(check_room(config, mine), RoomHolder::later);
        // The server keeps the connection open for up to 3 s after its answer, so a client that
        // read until the close would miss this limit.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << "waited for the close";
        EXPECT_TRUE(
            server.request().starts_with("DESCRIBE rtsp://127.0.0.1:8554/screen RTSP/1.0\r\n"));
    }
    {
        OneShotServer server(reply("404 Not Found"));
        EXPECT_EQ(check_room(config, mine), RoomHolder::free);
    }
    {
        OneShotServer silent("", true);
        auto begin = std::chrono::steady_clock::now();
        // Unknown, not silent: the connection was accepted and only the answer is missing.
        // RoomHolder::silent is for a link where even connecting gets no reply, as in the full
        // queue below.
        EXPECT_EQ(check_room(config, mine, 300ms), RoomHolder::unknown);
        auto took = std::chrono::steady_clock::now() - begin;
        // The lower bound shows that the given time-out was really waited out, with 10 ms of slack
        // for the clock.
        EXPECT_GE(took, 290ms);
        EXPECT_LT(took, 2s);
    }
    // Nothing listening: refused at once, as a server restarting is.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(check_room(config, mine), RoomHolder::unknown);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
    // Nothing answers the connection at all: a link that swallows it.
    {
        test_support::Listener queue(false, test_support::Listener::Mode::queue_only, 1);
        queue.fill_queue();
        // Taken again after the queue is filled, so that only the question itself is timed.
        begin = std::chrono::steady_clock::now();
        EXPECT_EQ(check_room(config, mine, 300ms), RoomHolder::silent);
        EXPECT_GE(std::chrono::steady_clock::now() - begin, 290ms);
    }
    // An address that is none.
    EXPECT_EQ(check_room({"room-server", "", "screen"}, mine), RoomHolder::unknown);
}

// No Content-Length, so the client must take the challenge as whole at the blank line and answer
// while the connection stays open.
std::string challenged(const std::string& challenge) {
    return "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: " + challenge + "\r\n\r\n";
}

// A locked room: the push's own pair answers the server's 401 on the same
// connection, never sent unasked, and a pair the server refuses tells nothing.
TEST(RoomCheck, LockedRoomIsAskedWithThePushesOwnPair) {
    // The name is not ASCII and the password holds characters with a meaning in a URL, yet the
    // request address expected below contains neither of them.
    const Config config{"127.0.0.1", "/usr/bin/ffmpeg", "screen", "讲台", "p@ss w%rd"};
    const std::string uri = "rtsp://127.0.0.1:8554/screen";
    // A click of 1 ms lies far before the one in mine, so whoever gets to read this description
    // reports earlier.
    const std::string theirs = reply("200 OK", sdp_named(session_name({"00000000000000bb", 1})));
    const std::string digest = "Digest realm=\"room\", nonce=\"5ca1ab1e\"";
    const std::string digest_qop = "Digest realm=\"room\", nonce=\"5ca1ab1e\", qop=\"auth\"";
    // The last number is how many requests the server must have seen: 2 when the pair is sent
    // after a challenge, 1 when there is none to send or no need. A refused pair stays at 2, so it
    // is not tried a third time.
    const struct {
        const char* name;
        Config config;
        std::vector<std::string> answers;
        RoomHolder holder;
        std::size_t requests;
    } cases[] = {
        {"Digest", config, {challenged(digest), theirs}, RoomHolder::earlier, 2},
        {"Digest with qop", config, {challenged(digest_qop), theirs}, RoomHolder::earlier, 2},
        {"Basic", config, {challenged("Basic realm=\"room\""), theirs}, RoomHolder::earlier, 2},
        {"a pair it refuses",
         config,
         {challenged(digest), challenged(digest)},
         RoomHolder::unknown,
         2},
        {"no pair given",
         {"127.0.0.1", "/usr/bin/ffmpeg", "screen"},
         {challenged(digest)},
         RoomHolder::unknown,
         1},
        {"a method not spoken",
         config,
         {challenged("Bearer realm=\"room\"")},
         RoomHolder::unknown,
         1},
        {"an open room", config, {theirs}, RoomHolder::earlier, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneShotServer server(c.answers);
        EXPECT_EQ(check_room(c.config, mine), c.holder);
        const std::vector<std::string>& asked = server.requests();
        // ASSERT leaves the test on a mismatch, which keeps the indexing below within bounds.
        ASSERT_EQ(asked.size(), c.requests);
        EXPECT_EQ(header_values(asked[0], "authorization").size(), 0u) << "sent unasked";
        if (asked.size() < 2) continue;
        EXPECT_TRUE(asked[1].starts_with("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 2\r\n"));
        // These are views into the server's stored request, valid while server lives in this round
        // of the loop.
        std::vector<std::string_view> sent = header_values(asked[1], "authorization");
        ASSERT_EQ(sent.size(), 1u);
        std::optional<AuthChallenge> challenge = challenge_of(c.answers[0]);
        ASSERT_TRUE(challenge);
        // The client's own nonce is its to draw: the answer is checked with it.
        std::string cnonce;
        // The marker cnonce=" is 8 characters long, so the value starts at at + 8 and runs to the
        // next quote. Without the marker cnonce stays empty.
        if (std::size_t at = sent[0].find("cnonce=\""); at != std::string_view::npos)
            cnonce = std::string(sent[0].substr(at + 8, sent[0].find('"', at + 8) - at - 8));
        // A client nonce belongs to the qop form of Digest only, so it must be there exactly when
        // the challenge offered qop.
        EXPECT_EQ(challenge->qop_auth, !cnonce.empty());
        // Rebuilds the whole header from the challenge, the pair and the nonce found, then
        // compares it as text; a wrong method or address in the digest would show here.
        EXPECT_EQ(sent[0], authorization(*challenge, "DESCRIBE", uri, "讲台", "p@ss w%rd", cnonce));
    }
}

}  // namespace
