// The remote's request reader, its WebSocket frames and its per-address PIN locks,
// without Qt: what a stranger on the network can send is refused as soon as the bytes
// that break a limit have come, and never costs more than the limit.

#include <gtest/gtest.h>

#include <string>

#include "remote/http_reader.h"
#include "remote/pin_guard.h"
#include "remote/web_socket.h"

using namespace lyrimo::remote;

namespace {

// The status is filled in only after a failure, the request and the consumed count only after a
// whole request; otherwise they keep these defaults.
struct Outcome {
    HttpReader::State state = HttpReader::State::NeedMore;
    int status = 0;
    HttpRequest request;
    std::size_t consumed = 0;
};

// Feeds everything to a fresh reader in one call. Take is called only once Read has said Ready,
// and reports through its argument how many bytes the request used.
Outcome ReadAll(const std::string& bytes, HttpLimits limits = {}) {
    HttpReader reader(limits);
    Outcome out;
    out.state = reader.Read(bytes);
    if (out.state == HttpReader::State::Failed) out.status = reader.Status();
    if (out.state == HttpReader::State::Ready) out.request = reader.Take(out.consumed);
    return out;
}

// The query and the extra blanks around the cookie are there on purpose: Path() has to drop the
// first and Header() the second.
const std::string kGet = "GET /state?x=1 HTTP/1.1\r\nHost: 10.0.0.2:8765\r\nCookie:  a=b \r\n\r\n";

TEST(HttpReader, ReadsARequestWithItsHeadersAndBody) {
    Outcome o = ReadAll(kGet);
    ASSERT_EQ(o.state, HttpReader::State::Ready);
    EXPECT_EQ(o.request.method, "GET");
    EXPECT_EQ(o.request.Path(), "/state");
    // Sent as Host and asked for as host: header names are matched without regard to case.
    EXPECT_EQ(o.request.Header("host").value_or(""), "10.0.0.2:8765");
    EXPECT_EQ(o.request.Header("Cookie").value_or(""), "a=b") << "values are trimmed";
    EXPECT_FALSE(o.request.Header("Origin"));
    // HTTP/1.1 stays open unless the request says close. The 1.0 request below stays open only
    // because it asks for it.
    EXPECT_TRUE(o.request.KeepAlive());
    EXPECT_EQ(o.consumed, kGet.size());

    const std::string post = "\r\nPOST /pair HTTP/1.0\nContent-Length: 5\nConnection: keep-alive\n\n12345GET";
    o = ReadAll(post);
    ASSERT_EQ(o.state, HttpReader::State::Ready) << "bare LF lines, a blank line before";
    EXPECT_EQ(o.request.body, "12345");
    EXPECT_EQ(o.request.minorVersion, 0);
    EXPECT_TRUE(o.request.KeepAlive());
    // The count takes in the blank line before the request as well as its body, so the caller can
    // cut exactly this much off its buffer. Only the three bytes of GET remain.
    EXPECT_EQ(o.consumed, post.size() - 3) << "the next request's bytes are left";
}

TEST(HttpReader, ARequestInPiecesAndTwoInARow) {
    const std::string two = kGet + "POST /command HTTP/1.1\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc";
    HttpReader reader;
    std::string buffered;
    std::vector<HttpRequest> got;
    for (const char c : two) { // byte by byte, as a slow phone might
        buffered += c;
        // Read is given the whole buffer from its start each time, not just the new byte. Once a
        // request is ready it is taken and its bytes are erased before the next Read, or the same
        // request would be read again. The one reader serves both requests, so Take has to leave
        // it ready for a new one.
        while (reader.Read(buffered) == HttpReader::State::Ready) {
            std::size_t used = 0;
            got.push_back(reader.Take(used));
            buffered.erase(0, used);
        }
        // Reading again with nothing new must be harmless, also with an empty buffer just after a
        // request was taken.
        ASSERT_NE(reader.Read(buffered), HttpReader::State::Failed);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].body, "abc");
    EXPECT_FALSE(got[1].KeepAlive());
    EXPECT_TRUE(buffered.empty());
}

TEST(HttpReader, RefusesWhatBreaksTheLimitsAsSoonAsItShows) {
    // A head of at most 110 bytes and a body of at most 16. The opening of the long line is 19
    // bytes, so 91 letters more make exactly 110 and the reader still waits, while 219 bytes are
    // refused with 431.
    const HttpLimits small{110, 16};
    const std::string longLine = "GET / HTTP/1.1\r\nX: " + std::string(200, 'a');
    // Where the end of a body could be read in two ways, as with two lengths or a length beside
    // chunked, the answer is 400; chunked alone gets 411. A length over the limit is refused from
    // the head, before a byte of body. The NUL case gives its size of 26, since the string would
    // otherwise stop at the NUL.
    struct Case {
        const char* what;
        std::string bytes;
        int status; // 0: still reading
    } cases[] = {
        {"a head line that never ends, past the head's limit", longLine, 431},
        {"a head just at the limit, still reading", std::string("GET / HTTP/1.1\r\nX: ") + std::string(110 - 19, 'a'), 0},
        {"blank lines without end", std::string(200, '\n'), 400},
        {"a length over the body's limit, before any body", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", 413},
        {"a length no number holds", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
        {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        {"a length told two ways", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
        {"a length not a number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"a folded header", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400},
        {"a space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"a full address for a target", "GET http://a/ HTTP/1.1\r\n\r\n", 400},
        {"HTTP/2 in text", "GET / HTTP/2.0\r\n\r\n", 505},
        {"a control byte in the target", std::string("GET /\x01 HTTP/1.1\r\n\r\n"), 400},
        {"a NUL in a value", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), 400},
    };
    for (const Case& c : cases) {
        const Outcome o = ReadAll(c.bytes, small);
        if (c.status == 0) {
            EXPECT_EQ(o.state, HttpReader::State::NeedMore) << c.what;
        } else {
            EXPECT_EQ(o.state, HttpReader::State::Failed) << c.what;
            EXPECT_EQ(o.status, c.status) << c.what;
        }
    }
    // A body just at the limit is read.
    const Outcome o = ReadAll("POST / HTTP/1.1\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'x'), small);
    // The counterpart of the length of 17 above: 16 is the last size let through.
    EXPECT_EQ(o.state, HttpReader::State::Ready);
}

// Each line in extra has to bring its own line end; only the blank line that closes the head is
// added here.
HttpRequest Upgrading(const std::string& extra) {
    return ReadAll("GET /live HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n").request;
}

TEST(WebSocket, TellsAHandshakeFromAMalformedOne) {
    // Connection is a list, so Upgrade has to be found among its entries and not compared with the
    // whole value. The key is 24 characters long, 22 symbols and two = signs, the base64 form of
    // 16 bytes.
    const std::string good = "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    EXPECT_EQ(ClassifyUpgrade(Upgrading(good)), Upgrade::Valid);
    EXPECT_EQ(ClassifyUpgrade(Upgrading("")), Upgrade::None);
    // An upgrade to some other protocol is not a broken handshake: it counts as none.
    EXPECT_EQ(ClassifyUpgrade(Upgrading("Upgrade: h2c\r\nConnection: Upgrade\r\n")), Upgrade::None);
    // Each case asks for websocket but leaves out or spoils one header of the good handshake.
    // Asking for it is what makes the answer Malformed instead of None.
    struct Case {
        const char* what;
        std::string headers;
    } malformed[] = {
        {"no Connection: upgrade", "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"},
        {"another version", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"},
        {"no key", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"},
        {"a key of 15 bytes", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=\r\n"},
        {"a key not base64", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j*Q==\r\n"},
    };
    for (const Case& c : malformed) EXPECT_EQ(ClassifyUpgrade(Upgrading(c.headers)), Upgrade::Malformed) << c.what;
}

// Builds a frame as a client sends it. The first byte is given raw, so that tests can set reserved
// bits or leave out the final bit. It writes lengths of 7 or 16 bits only, so the payload must
// stay under 65536 bytes.
std::string Masked(std::uint8_t first, const std::string& payload, bool mask = true) {
    std::string f(1, char(first));
    if (payload.size() < 126) {
        f += char((mask ? 0x80 : 0) | payload.size());
    } else {
        // The value 126 says that the length follows in two bytes, high byte first: 5000 is
        // 0x1388, so with the mask bit the header goes on as fe 13 88.
        f += char((mask ? 0x80 : 0) | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xff);
    }
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    if (mask) f.append(key, 4);
    // The key repeats every four bytes: an a (0x61) at the start leaves as 0x61 ^ 0x12 = 0x73.
    // Unmasked, the XOR with 0 changes nothing.
    for (std::size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ (mask ? key[i % 4] : 0));
    return f;
}

TEST(WebSocket, FramesOutAndIn) {
    // Frames from the server carry no mask: 81 is the final bit with the text opcode, 02 the bare
    // length.
    EXPECT_EQ(ServerFrame(Opcode::Text, "hi"), std::string("\x81\x02hi", 4));
    // 300 is 0x012c, sent after the marker 7e (126). 70000 no longer fits in 16 bits, so the next
    // check expects the marker 7f (127) and eight bytes ending in 01 11 70.
    EXPECT_EQ(ServerFrame(Opcode::Text, std::string(300, 'x')).substr(0, 4), std::string("\x81\x7e\x01\x2c", 4));
    EXPECT_EQ(ServerFrame(Opcode::Text, std::string(70000, 'x')).substr(0, 10),
              std::string("\x81\x7f\0\0\0\0\0\x01\x11\x70", 10));
    // The code is the payload, high byte first: 1009 is 0x03f1.
    EXPECT_EQ(CloseFrame(1009), std::string("\x88\x02\x03\xf1", 4));

    const std::string ping = Masked(0x89, "are you there");
    // The frame has 19 bytes: 2 of header, 4 of key, 13 of text. Each shorter piece, the empty one
    // included, must ask for more and never fail or give half a payload.
    for (std::size_t cut = 0; cut < ping.size(); ++cut)
        EXPECT_EQ(ReadClientFrame(ping.substr(0, cut), 4096).state, ClientFrame::State::NeedMore) << cut;
    const ClientFrame f = ReadClientFrame(ping + "rest", 4096);
    ASSERT_EQ(f.state, ClientFrame::State::Ready);
    EXPECT_EQ(f.opcode, Opcode::Ping);
    EXPECT_EQ(f.payload, "are you there");
    EXPECT_EQ(f.consumed, ping.size());

    // 1002 stands for a broken protocol, 1009 for a message too big. Ping and close are control
    // frames, which may carry at most 125 bytes and may not be split: 126 bytes are one too many,
    // and 0x08 is a close without the final bit. The 64-bit length has its top bit set, which is
    // not allowed, so it gives 1002 and not 1009.
    struct Case {
        const char* what;
        std::string bytes;
        std::uint16_t code;
    } bad[] = {
        {"not masked", Masked(0x81, "x", false), 1002},
        {"a reserved bit", Masked(0xc1, "x"), 1002},
        {"an unknown opcode", Masked(0x83, "x"), 1002},
        {"a long ping", Masked(0x89, std::string(126, 'x')), 1002},
        {"a fragmented close", Masked(0x08, ""), 1002},
        // Refused from the header alone: the payload never has to come.
        {"over the limit", Masked(0x81, std::string(5000, 'x')).substr(0, 4), 1009},
        {"a 64-bit length", std::string("\x81\xff\x80\0\0\0\0\0\0\0", 10), 1002},
    };
    for (const Case& c : bad) {
        const ClientFrame r = ReadClientFrame(c.bytes, 4096);
        EXPECT_EQ(r.state, ClientFrame::State::Failed) << c.what;
        EXPECT_EQ(r.closeCode, c.code) << c.what;
    }
}

TEST(PinGuard, WrongPinsLockOnlyTheAddressThatSentThem) {
    PinGuard guard;
    auto t = PinGuard::Clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 5; ++i) {
        // Asked before each try: the address stays open through its first four wrong PINs, and
        // only the fifth shuts it. Wrong gives false even then, for its result tells of the count
        // over all addresses, not of this lock.
        ASSERT_TRUE(guard.Open("10.0.0.66", t));
        EXPECT_FALSE(guard.Wrong("10.0.0.66", t));
    }
    EXPECT_FALSE(guard.Open("10.0.0.66", t));
    EXPECT_EQ(guard.LockedFor("10.0.0.66", t).count(), 60);
    EXPECT_TRUE(guard.Open("10.0.0.5", t)) << "the singer's phone is not locked out";
    t += std::chrono::seconds(60);
    EXPECT_TRUE(guard.Open("10.0.0.66", t));
    // Together with the first five this makes ten wrong PINs in the guard, well under the 50 that
    // call for a new PIN.
    for (int i = 0; i < 5; ++i) guard.Wrong("10.0.0.66", t);
    EXPECT_EQ(guard.LockedFor("10.0.0.66", t).count(), 120) << "each further lock twice as long";

    // 50 wrong PINs within a minute from many addresses: the caller changes the PIN.
    PinGuard many;
    int renewals = 0;
    for (int i = 0; i < 120; ++i) renewals += many.Wrong("10.1.0." + std::to_string(i), t);
    // Each try comes from a new address, so no lock gets in the way. Wrong gives true at the 50th
    // and the 100th, since the count starts again after each; the last 20 are not enough for a
    // third.
    EXPECT_EQ(renewals, 2);
    // Spread out over more than a minute, the count never reaches it.
    PinGuard slow;
    // At one try every 2 s, a minute holds about 30, below 50. Each of the 40 addresses comes up
    // three times, so none reaches its own lock either.
    for (int i = 0; i < 120; ++i) EXPECT_FALSE(slow.Wrong("10.2.0." + std::to_string(i % 40), t + std::chrono::seconds(2 * i)));
}

TEST(PinGuard, RemembersABoundedNumberOfAddresses) {
    PinGuard guard;
    auto t = PinGuard::Clock::time_point{} + std::chrono::hours(1);
    // Fills every place with an address locked from t to t + 60 s, so that none can be given up
    // for a newcomer yet.
    for (std::size_t a = 0; a < PinGuard::kMaxAddresses; ++a)
        for (int i = 0; i < 5; ++i) guard.Wrong("a" + std::to_string(a), t);
    const auto later = t + std::chrono::seconds(30);
    EXPECT_FALSE(guard.Open("newcomer", later)) << "every place is held by a locked address";
    // The newcomer has sent nothing wrong. Its wait is what is left of the earliest lock: 60 s
    // less the 30 s gone by. Letting it in unrecorded would leave its wrong PINs uncounted, and
    // dropping a locked address would free that one early.
    EXPECT_EQ(guard.LockedFor("newcomer", later).count(), 30) << "until the first of them opens";
    EXPECT_TRUE(guard.Open("newcomer", t + std::chrono::seconds(60))) << "their locks over, the places are given up";
}

} // namespace
