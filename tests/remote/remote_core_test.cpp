// The remote's rules without Qt: the PIN, the lock after wrong PINs, the sessions, the
// checks of every request and the command parser, as tables.

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "remote/remote_core.h"

using namespace lyrimo::remote;
using namespace std::chrono_literals;

namespace {

// A random source that hands out the given bytes, then fails.
RandomBytes Scripted(std::deque<std::uint8_t> bytes) {
    // The bytes live behind a shared pointer so that the const lambda can still pop them, and so
    // that copies of the source drain one script instead of each starting afresh.
    auto shared = std::make_shared<std::deque<std::uint8_t>>(std::move(bytes));
    return [shared](std::uint8_t* out, std::size_t size) {
        // The size is checked before the first byte is taken, so a script too short for a draw
        // fails whole: asked for 4 bytes with {1, 2} left, it writes nothing and keeps both.
        if (shared->size() < size) return false;
        for (std::size_t i = 0; i < size; ++i) {
            out[i] = shared->front();
            shared->pop_front();
        }
        return true;
    };
}

// Low byte first, the order in which NewPin has to put its draw together: 42 becomes 2a 00 00 00.
// Read the other way round it would be 704643072, and the PIN 643072 instead of 000042.
std::deque<std::uint8_t> Le32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

TEST(RemotePin, SixDigitsLeadingZerosKeptTopDrawsThrownAwayFailingSourceGivesNone) {
    // A draw is 32 bits taken modulo 10^6 and padded to six digits. 2^32 is 4294967296, so draws
    // from 4294000000 up would make the PINs 000000 to 967295 a little likelier than the rest, and
    // they are rejected. UINT32_MAX followed by 7 therefore gives 000007, while UINT32_MAX alone
    // asks the empty script for a second draw and ends with no PIN.
    struct Case {
        std::deque<std::uint8_t> bytes;
        std::optional<std::string> pin;
    } cases[] = {
        {Le32(0), "000000"},
        {Le32(42), "000042"},
        {Le32(999999), "999999"},
        {Le32(1000000), "000000"},
        {Le32(123456789), "456789"},
        // The top of the range is not a whole multiple of 10^6: drawn again.
        {[] { auto b = Le32(UINT32_MAX); auto c = Le32(7); b.insert(b.end(), c.begin(), c.end()); return b; }(),
         "000007"},
        {Le32(UINT32_MAX), std::nullopt},
        {{1, 2}, std::nullopt},
    };
    // Scripted gets its own copy of the bytes, so no case can eat into the script of another.
    for (const Case& c : cases) EXPECT_EQ(NewPin(Scripted(c.bytes)), c.pin);
}

TEST(RemotePin, TheSystemSourceGivesDifferentPinsAndTokens) {
    std::set<std::string> pins;
    for (int i = 0; i < 20; ++i) {
        const auto pin = NewPin(SystemRandomBytes);
        // Fatal, because the lines below dereference the PIN.
        ASSERT_TRUE(pin);
        EXPECT_EQ(pin->size(), 6u);
        EXPECT_EQ(pin->find_first_not_of("0123456789"), std::string::npos);
        pins.insert(*pin);
    }
    // Twenty draws out of a million values hardly ever repeat, but they may, so a few repeats are
    // allowed. A source that is stuck on one value still fails clearly.
    EXPECT_GT(pins.size(), 15u);
    Sessions a, b;
    EXPECT_NE(*a.Add(SystemRandomBytes), *b.Add(SystemRandomBytes));
}

TEST(RemotePin, SameSecretOnlyForTheWholePin) {
    // Lengths count as well as characters: a prefix and a longer text are both refused. The view
    // of 7 characters carries a NUL at its end, which a comparison of C strings would take for the
    // right PIN. Two empty texts do not match either, so an empty PIN cannot be met by typing
    // nothing.
    struct Case {
        std::string_view typed, pin;
        bool same;
    } cases[] = {
        {"123456", "123456", true}, {"123457", "123456", false}, {"12345", "123456", false},
        {"1234567", "123456", false}, {"", "123456", false},     {"", "", false},
        {std::string_view("123456\0", 7), "123456", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SameSecret(c.typed, c.pin), c.same) << c.typed;
}

TEST(RemotePairingLock, FiveWrongTriesLockForAMinuteThenEachLockDoubles) {
    PairingLock lock;
    // The lock is handed the time on each call, so the test moves through minutes without
    // sleeping. The offset keeps t0 apart from a default time point.
    const auto t0 = PairingLock::Clock::time_point{} + 1000s;
    for (int i = 0; i < 4; ++i) lock.Wrong(t0);
    EXPECT_TRUE(lock.Open(t0));
    lock.Right(); // a right PIN starts the count again
    // Had Right not cleared the count, the first of these four would be the fifth wrong try and
    // the lock would already be shut.
    for (int i = 0; i < 4; ++i) lock.Wrong(t0);
    EXPECT_TRUE(lock.Open(t0));
    lock.Wrong(t0);
    EXPECT_FALSE(lock.Open(t0));
    EXPECT_EQ(lock.LockedFor(t0), 60s);
    // The end of the lock is exclusive: still shut after 59 s, open at exactly 60 s.
    EXPECT_FALSE(lock.Open(t0 + 59s));
    EXPECT_TRUE(lock.Open(t0 + 60s));
    const auto t1 = t0 + 60s;
    // An expired lock gives back all five tries but does not forget that it happened: the next
    // five wrong ones lock for 120 s, and the five after those for 240 s. No right PIN comes in
    // between.
    for (int i = 0; i < 5; ++i) lock.Wrong(t1);
    EXPECT_EQ(lock.LockedFor(t1), 120s);
    const auto t2 = t1 + 120s;
    for (int i = 0; i < 5; ++i) lock.Wrong(t2);
    EXPECT_EQ(lock.LockedFor(t2), 240s);
    // Held at a day-ish ceiling, never overflowing.
    auto t = t2 + 240s;
    // Three locks have gone before, so without a ceiling the last round would ask for 60 s doubled
    // 42 times, about 2.6e14 s, far more than a 64-bit count of nanoseconds can hold. A wrapped,
    // negative length would show as a lock that is open too early or never ends.
    for (int k = 0; k < 40; ++k) {
        for (int i = 0; i < 5; ++i) lock.Wrong(t);
        // Moving on by exactly what LockedFor reports starts each round at the moment the last
        // lock ends, so the five tries count towards a new one.
        t += lock.LockedFor(t);
    }
    EXPECT_TRUE(lock.Open(t));
}

TEST(RemoteSessions, AtMostFourPhonesTokensOf128BitsClearedWhenOff) {
    Sessions sessions;
    std::vector<std::string> tokens;
    for (int i = 0; i < 4; ++i) {
        const auto token = sessions.Add(SystemRandomBytes);
        ASSERT_TRUE(token);
        // Two hex digits for each byte: 16 random bytes make 32 characters, in lower case only.
        EXPECT_EQ(token->size(), 32u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
        tokens.push_back(*token);
    }
    // The random source works here, so it is the limit of four that refuses. The phones already
    // paired keep their tokens, as the next line checks.
    EXPECT_FALSE(sessions.Add(SystemRandomBytes)) << "a fifth phone";
    for (const auto& t : tokens) EXPECT_TRUE(sessions.Valid(t));
    // A token cut by one character must not pass as a match of its first 31.
    EXPECT_FALSE(sessions.Valid(tokens[0].substr(0, 31)));
    EXPECT_FALSE(sessions.Valid(""));
    // Here a fresh, empty table has room, and Add gives nothing because three bytes are too few
    // for a token.
    EXPECT_FALSE(Sessions().Add(Scripted({1, 2, 3})));
    sessions.Clear();
    EXPECT_FALSE(sessions.Valid(tokens[0]));
}

TEST(RemoteSessions, CookieReadAndWritten) {
    EXPECT_EQ(SessionFromCookie("lyrimo_session=abc"), "abc");
    // The pairs are split at the semicolons and the spaces around them dropped, so the blank
    // before the second semicolon is not part of the value.
    EXPECT_EQ(SessionFromCookie("a=1; lyrimo_session=abc ; b=2"), "abc");
    // The name has to match whole. A plain search for the text would find abc inside the first
    // pair. Nothing found gives an empty string, which Sessions::Valid refuses, so a missing
    // cookie ends like a wrong one.
    EXPECT_EQ(SessionFromCookie("xlyrimo_session=abc; lyrimo_sessionx=d"), "");
    EXPECT_EQ(SessionFromCookie(""), "");
    const std::string cookie = SessionCookie("abc");
    // The semicolon is part of the search: it shows that the value ends there and that attributes
    // follow.
    EXPECT_NE(cookie.find("lyrimo_session=abc;"), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
}

TEST(RemoteRequests, EveryRequestCheckedBeforeAnythingRuns) {
    const std::string host = "192.168.1.20:8765";
    const std::string origin = "http://" + host;
    // The least a GET carries: no Origin, no command header, no body. The session flag is set
    // directly, so no cookie or token takes part in these checks.
    auto get = [&](std::string path, bool session) {
        Request r;
        r.path = std::move(path);
        r.host = host;
        r.session = session;
        return r;
    };
    // Starts from the GET and adds what CheckRequest wants of a POST: the page's own origin, the
    // command header and a small body.
    auto post = [&](std::string path, bool session) {
        Request r = get(std::move(path), session);
        r.method = Method::Post;
        r.origin = origin;
        r.commandHeader = true;
        r.bodySize = 20;
        return r;
    };
    // Takes the request by value and changes that copy, so each refused case differs from an
    // accepted one in the named field and the status can be laid to it.
    auto with = [](Request r, auto change) {
        change(r);
        return r;
    };
    // The statuses also fix the order of the checks. An unknown path without a session gives 401,
    // and only with one 404, so a stranger cannot find out which paths exist. The three page files
    // and pairing need no session, since a phone has none until it has paired, yet pairing still
    // needs the command header.
    struct Case {
        const char* what;
        Request request;
        int status;
        Route route;
    } cases[] = {
        {"the page without a session", get("/", false), 200, Route::Page},
        {"its script", get("/remote.js", false), 200, Route::Script},
        {"its style", get("/remote.css", false), 200, Route::Style},
        {"pairing", post("/pair", false), 200, Route::Pair},
        {"a command", post("/command", true), 200, Route::Command},
        {"the state", get("/state", true), 200, Route::State},
        {"the live socket", with(get("/live", true), [](Request& r) { r.webSocket = true; }), 200, Route::WebSocket},
        {"a command without a session", post("/command", false), 401, {}},
        {"the state without a session", get("/state", false), 401, {}},
        {"the socket without a session", with(get("/live", false), [](Request& r) { r.webSocket = true; }), 401, {}},
        {"an unknown path without a session", get("/etc/passwd", false), 401, {}},
        {"an unknown path", get("/x", true), 404, {}},
        {"a GET of a command", get("/command", true), 405, {}},
        {"a rebound name", with(post("/command", true), [](Request& r) { r.host = "evil.example:8765"; }), 403, {}},
        {"another port", with(get("/", false), [](Request& r) { r.host = "192.168.1.20:80"; }), 403, {}},
        {"no Host", with(get("/", false), [](Request& r) { r.host = ""; }), 403, {}},
        {"a cross-site POST", with(post("/command", true), [](Request& r) { r.origin = "http://evil.example"; }), 403, {}},
        {"a cross-site page", with(get("/state", true), [](Request& r) { r.origin = "http://evil.example"; }), 403, {}},
        {"a POST without Origin", with(post("/command", true), [](Request& r) { r.origin.reset(); }), 403, {}},
        {"a form (no header)", with(post("/command", true), [](Request& r) { r.commandHeader = false; }), 403, {}},
        {"a form pairing", with(post("/pair", false), [](Request& r) { r.commandHeader = false; }), 403, {}},
        {"4 KB", with(post("/command", true), [](Request& r) { r.bodySize = 4096; }), 200, Route::Command},
        {"over 4 KB", with(post("/command", true), [](Request& r) { r.bodySize = 4097; }), 413, {}},
        {"the socket as a plain GET", get("/live", true), 400, {}},
    };
    for (const Case& c : cases) {
        // The Host must equal the shown address with its port, which is why the right address on
        // port 80 is refused. A foreign name that resolves to this machine still arrives with that
        // name in Host.
        const Verdict v = CheckRequest(c.request, host);
        EXPECT_EQ(v.status, c.status) << c.what;
        // The route is compared only for accepted requests; the {} in the refused rows is a
        // filler.
        if (c.status == 200) {
            EXPECT_EQ(v.route, c.route) << c.what;
        }
    }
    EXPECT_EQ(CheckRequest(get("/", false), "").status, 403) << "nothing shown, nothing answers";
}

TEST(RemoteCommands, ParsedAndCheckedAgainstTheShow) {
    // Indexes count from 0, so songs run from 0 to 99 and the rows of set 2 from 0 to 2. Set 10
    // can be chosen although no size is given for it: choosing checks the number of the set alone,
    // while playing a row also needs that row to exist.
    ShowSizes sizes;
    sizes.library = 100;
    sizes.sets[2] = 3;
    struct Case {
        std::string body;
        std::optional<Command> command;
    } cases[] = {
        {R"({"do":"space"})", cmd::Space{}},
        {R"( { "do" : "timer" } )", cmd::Timer{}},
        {R"({"do":"level"})", cmd::Level{}},
        {R"({"do":"key","step":1})", cmd::Key{1}},
        {R"({"do":"key","step":-1})", cmd::Key{-1}},
        {R"({"step":-1,"do":"offset"})", cmd::Offset{-1}},
        {R"({"do":"set","set":10})", cmd::ChooseSet{10}},
        {R"({"do":"row","set":2,"row":2})", cmd::SetRow{2, 2}},
        {R"({"do":"next","song":99})", cmd::PlayNext{99}},
        {R"({"do":"next","song":0})", cmd::PlayNext{0}},
        {R"({"do":"search","text":"Caf\u00e9 \"x\""})", cmd::Search{"Café \"x\""}},
        // Malformed: nothing runs.
        {R"({"do":"next","song":100})", std::nullopt},          // past the library
        {R"({"do":"next","song":-1})", std::nullopt},
        {R"({"do":"next","song":"/home/a/b.mp3"})", std::nullopt}, // a path for an index
        {R"({"do":"next","song":"5"})", std::nullopt},
        {R"({"do":"next","song":5.0})", std::nullopt},
        {R"({"do":"next","song":1e1})", std::nullopt},
        {R"({"do":"next","song":05})", std::nullopt},
        {R"({"do":"next","song":9999999999})", std::nullopt},
        {R"({"do":"row","set":2,"row":3})", std::nullopt},       // past the set
        {R"({"do":"row","set":1,"row":0})", std::nullopt},       // an empty set
        {R"({"do":"row","set":11,"row":0})", std::nullopt},
        {R"({"do":"set","set":0})", std::nullopt},
        {R"({"do":"key","step":2})", std::nullopt},
        {R"({"do":"key","step":0})", std::nullopt},
        {R"({"do":"key"})", std::nullopt},
        {R"({"do":"space","x":1})", std::nullopt},              // a field not asked for
        {R"({"do":"space","do":"space"})", std::nullopt},       // twice
        {R"({"do":"shutdown"})", std::nullopt},
        {R"({"do":"search","text":""})", std::nullopt},
        {R"({"do":"search","text":")" + std::string(100, 'a') + "\"}", std::nullopt},
        {R"({"do":"search","text":"\ud800"})", std::nullopt},
        {"{\"do\":\"search\",\"text\":\"\xff\"}", std::nullopt},
        {"{\"do\":\"search\",\"text\":\"a\nb\"}", std::nullopt},
        {R"({"do":["space"]})", std::nullopt},
        {R"({"do":{"a":1}})", std::nullopt},
        {R"({"do":"space"} x)", std::nullopt},
        {R"({"do":"space")", std::nullopt},
        {R"(["space"])", std::nullopt},
        {"", std::nullopt},
        {"{}", std::nullopt},
        {R"({"do":"space",})", std::nullopt},
        {R"({"do":null})", std::nullopt},
    };
    for (const Case& c : cases) {
        const Parsed p = ParseCommand(c.body, sizes);
        EXPECT_EQ(p.command.has_value(), c.command.has_value()) << c.body;
        // Either side may be empty here, and both are dereferenced below. A refusal also has to
        // say why, so its error text must not be empty.
        if (!c.command || !p.command) {
            if (!p.command) {
                EXPECT_FALSE(p.error.empty()) << c.body;
            }
            continue;
        }
        EXPECT_EQ(p.command->index(), c.command->index()) << c.body;
        // The lambda is compiled once for each kind of command, so the fields are reached under if
        // constexpr: without it the line for got.step would not compile for a kind that has no
        // step.
        std::visit(
            [&](const auto& got) {
                using T = std::decay_t<decltype(got)>;
                // Throws if the expected command is of another kind, so fields are never compared
                // across kinds.
                const T& want = std::get<T>(*c.command);
                if constexpr (std::is_same_v<T, cmd::Key> || std::is_same_v<T, cmd::Offset>) {
                    EXPECT_EQ(got.step, want.step) << c.body;
                }
                if constexpr (std::is_same_v<T, cmd::ChooseSet>) {
                    EXPECT_EQ(got.set, want.set) << c.body;
                }
                if constexpr (std::is_same_v<T, cmd::SetRow>) {
                    EXPECT_EQ(got.set, want.set) << c.body;
                    EXPECT_EQ(got.row, want.row) << c.body;
                }
                if constexpr (std::is_same_v<T, cmd::Search>) {
                    EXPECT_EQ(got.text, want.text) << c.body;
                }
                if constexpr (std::is_same_v<T, cmd::PlayNext>) {
                    EXPECT_EQ(got.song, want.song) << c.body;
                }
            },
            *p.command);
    }
    // Blanks around the object are accepted, as the timer case shows, so it is the length that
    // refuses this one: 14 characters and 4100 spaces make 4114, over 4096.
    EXPECT_FALSE(ParseCommand(R"({"do":"space"})" + std::string(4100, ' '), sizes).command) << "over 4 KB";
    // Song 0 is accepted above with 100 songs; with none there is no valid index at all.
    EXPECT_FALSE(ParseCommand(R"({"do":"next","song":0})", ShowSizes{}).command) << "an empty library";
}

TEST(RemoteCommands, PinBodyAndJsonOut) {
    // The PIN travels as a string because a number would lose its leading zero, and so the number
    // form is refused outright.
    EXPECT_EQ(ParsePin(R"({"pin":"012345"})"), "012345");
    EXPECT_EQ(ParsePin(R"({"pin":12345})"), std::nullopt);
    EXPECT_EQ(ParsePin(R"({"pin":"1","x":2})"), std::nullopt);
    EXPECT_EQ(ParsePin("pin=123456"), std::nullopt);
    EXPECT_EQ(JsonString("a\"b\\c\n<i>&"), R"("a\u0022b\u005cc\u000a\u003ci\u003e\u0026")");
    // Valid UTF-8 passes through as its own bytes; the stray 0xff becomes the escape of the
    // replacement character, which keeps the output valid JSON.
    EXPECT_EQ(JsonString("Caf\xc3\xa9 \xff"), "\"Caf\xc3\xa9 \\ufffd\"");
}

} // namespace
