/*
 * Draws PINs and session tokens from a caller's random source, judges a request by its headers and
 * path, and turns a small JSON body into a typed command. A body passes in one direction: size and
 * UTF-8 checks, then Reader fills a map of fields, then Fields hands them out one by one with
 * their kinds and bounds checked, and a field left over refuses the whole body. PairingLock and
 * Sessions are what keeps state between calls; they take no mutex, so one object must stay on one
 * thread or be guarded by its owner. Failures come back as nullopt, false or a status, with a
 * reason where an answer needs one.
 */
#include "remote/remote_core.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <map>

namespace lyrimo::remote {

// ---- Randomness ------------------------------------------------------------------

bool SystemRandomBytes(std::uint8_t* out, std::size_t size) {
    // getrandom may give fewer bytes than asked, so the loop goes on from `done` until the buffer
    // is full. A size of 0 succeeds without a call.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0) {
            // A signal came before any byte was written: the same piece is asked for again. Any
            // other error fails the call, and `out` may then be partly filled.
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// ---- Pairing -----------------------------------------------------------------------

std::optional<std::string> NewPin(const RandomBytes& random) {
    // A 32-bit draw below the largest multiple of 10^6 it can hold, so that every PIN is
    // equally likely; the draws above it are thrown away (fewer than 1 in 4000).
    constexpr std::uint32_t kRange = 1000000;
    // UINT32_MAX % 10^6 is 967295, so the limit is 4294000000: exactly 4294 full runs of a
    // million. Without it the PINs from 000000 to 967295 would come slightly more often than the
    // rest.
    constexpr std::uint32_t kLimit = UINT32_MAX - UINT32_MAX % kRange;
    // The bound keeps a stuck random source from hanging the caller; with a working one, 64
    // rejected draws in a row practically don't happen.
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::uint8_t bytes[4];
        if (!random(bytes, sizeof bytes)) return std::nullopt;
        // Each byte is widened before its shift: as a plain int, a high byte moved up by 24 would
        // run into the sign bit.
        const std::uint32_t value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                    std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
        if (value >= kLimit) continue;
        std::string pin(kPinDigits, '0');
        std::uint32_t rest = value % kRange;
        // Filled from the last digit backwards, over a string of zeros, so leading zeros stay: a
        // draw of 4293000042 leaves 42 and gives "000042".
        for (std::size_t i = kPinDigits; i-- > 0; rest /= 10) pin[i] = char('0' + rest % 10);
        return pin;
    }
    return std::nullopt; // a source that always gives the top values is broken
}

bool SameSecret(std::string_view typed, std::string_view pin) {
    // Every byte of the longer one is looked at whatever the others hold.
    const std::size_t n = std::max(typed.size(), pin.size());
    // The length difference has to count by itself, because the shorter text is padded with zero
    // bytes below: "12" and "12" followed by a zero byte would otherwise compare equal.
    unsigned difference = typed.size() == pin.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char a = i < typed.size() ? static_cast<unsigned char>(typed[i]) : 0;
        const unsigned char b = i < pin.size() ? static_cast<unsigned char>(pin[i]) : 0;
        // Differences are gathered with OR instead of returning at the first one, so the time
        // doesn't tell how many leading characters were right.
        difference |= unsigned(a ^ b);
    }
    // The compiler must not end the loop early on a difference.
    volatile unsigned result = difference;
    // An empty `pin` matches nothing, not even an empty `typed`, so a secret that was never set
    // can't be met by sending no text.
    return result == 0 && !pin.empty();
}

std::chrono::seconds PairingLock::LockedFor(Clock::time_point now) const {
    if (Open(now)) return std::chrono::seconds(0);
    // Rounded up, so a lock with 0.2 s left reports 1 s; rounding down would say 0 while Open
    // still refuses.
    return std::chrono::ceil<std::chrono::seconds>(lockedUntil_ - now);
}

// Counts the try whether or not the lock is open, so the caller asks Open first. The fifth call
// since the last lock or Right starts a new lock from `now`.
void PairingLock::Wrong(Clock::time_point now) {
    if (++wrong_ < kTries) return;
    // The count starts again with the lock, so once it opens there are five tries before the next
    // one. `locks_` isn't reset here or in Right, which is why the waits keep growing.
    wrong_ = 0;
    // 60 s, 120 s, 240 s, ... held at a day, so the doubling never overflows.
    const int doublings = std::min(locks_, 10);
    ++locks_;
    // The first lock has 0 doublings and lasts 60 s, the third has 2 and lasts 240 s. From the
    // eleventh on the shift stays at 10, which gives 60 * 1024 = 61440 s, about 17 hours.
    lockedUntil_ = now + kFirstLock * (1 << doublings);
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

} // namespace

std::optional<std::string> Sessions::Add(const RandomBytes& random) {
    // Checked before any random bytes are drawn. No older phone is pushed out to make room; places
    // come free through Clear, which drops all the tokens together.
    if (tokens_.size() >= kMaxPhones) return std::nullopt;
    std::uint8_t bytes[16];
    if (!random(bytes, sizeof bytes)) return std::nullopt;
    std::string token;
    for (const std::uint8_t b : bytes) {
        // High half first, so the byte 0xA7 becomes "a7" and 16 bytes become 32 characters. These
        // need no escaping in a cookie.
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    tokens_.push_back(token);
    return token;
}

bool Sessions::Valid(std::string_view token) const {
    bool found = false;
    // `|=` evaluates SameSecret for each token even after a match, so the time doesn't show which
    // phone's token it was. A `||` would stop early.
    for (const std::string& t : tokens_) found |= SameSecret(token, t);
    return found;
}

// Cuts the header at each ';', trims spaces and returns the value of the first pair with our name.
// A cookie with an empty value gives the same result as none; Valid refuses both, as stored tokens
// have 32 characters.
std::string SessionFromCookie(std::string_view header) {
    // "a=1; lyrimo_session=...; b=2"
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view part = header.substr(0, end);
        // The rest is moved on before the part is examined, so an empty part as in "a=1;;b=2" is
        // passed over and the loop still ends.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        const std::size_t eq = part.find('=');
        // Split at the first '=', so a value may itself contain '='. The name must match exactly,
        // including case.
        if (eq != std::string_view::npos && part.substr(0, eq) == kCookieName) return std::string(part.substr(eq + 1));
    }
    return {};
}

std::string SessionCookie(std::string_view token) {
    // Without Max-Age or Expires the browser keeps the cookie only for its own session.
    return std::string(kCookieName) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict";
}

// ---- Requests ----------------------------------------------------------------------

namespace {

// One row of the route table: a path, the single method it accepts, and whether a phone that isn't
// paired yet may reach it.
struct Known {
    std::string_view path;
    Method method;
    Route route;
    bool open; // answers without a session
};

// Paths are compared whole, so "/state/" is unknown. A new route that shows or changes the show
// needs `open` false; the ones marked true are what a phone needs to load the page and pair.
constexpr Known kRoutes[] = {
    {"/", Method::Get, Route::Page, true},
    {"/remote.js", Method::Get, Route::Script, true},
    {"/remote.css", Method::Get, Route::Style, true},
    {"/pair", Method::Post, Route::Pair, true},
    {"/state", Method::Get, Route::State, false},
    {"/command", Method::Post, Route::Command, false},
    {"/live", Method::Get, Route::WebSocket, false},
};

} // namespace

// The order decides which answer a request with several problems gets: a POST to "/command" with
// neither header nor session gets 403, not 401. A refusal leaves `route` at its default, so it
// means something only with status 200.
Verdict CheckRequest(const Request& r, std::string_view shownHost) {
    // An empty `shownHost` refuses everything, so no request passes before the address is known.
    if (shownHost.empty() || r.host != shownHost) return {403};
    const std::string origin = "http://" + std::string(shownHost);
    // An Origin that was sent must match on any method; a missing one is accepted except on a
    // POST, since browsers leave it out of ordinary page loads.
    if (r.origin ? *r.origin != origin : r.method == Method::Post) return {403};
    const Known* known = nullptr;
    for (const Known& k : kRoutes)
        if (k.path == r.path) known = &k;
    // Without a session an unknown path gets 401, like a known path that needs pairing.
    if (!known) return {r.session ? 404 : 401};
    if (r.method != known->method) return {405};
    // A plain GET of the live route is refused, because its answer is an upgraded connection and
    // not a page.
    if (known->route == Route::WebSocket && !r.webSocket) return {400};
    if (r.method == Method::Post) {
        if (!r.commandHeader) return {403};
        if (r.bodySize > kMaxBody) return {413};
    }
    if (!known->open && !r.session) return {401};
    return {200, known->route};
}

// ---- Commands ----------------------------------------------------------------------

namespace {

// One value of a flat JSON object: a string or a whole number (or true/false).
struct Value {
    // The parser takes true and false, but Fields has no getter for them, so a Bool field ends in
    // a refusal as a wrong kind or an unknown field.
    enum Kind { String, Number, Bool } kind;
    std::string text;
    long long number = 0;
};

// A one-pass parser for a single flat object; nested objects, arrays and null are refused. `at_`
// only moves forward and never passes the end of `s_`. It is good for one call of Object, and the
// viewed text must outlive it.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    // The whole body as one object; false with `error` set when it is not.
    bool Object(std::map<std::string, Value>& fields, std::string& error) {
        Blanks();
        if (!Eat('{')) return Fail(error, "not an object");
        Blanks();
        if (Eat('}')) return End(error);
        for (;;) {
            Blanks();
            std::string name;
            if (!String(name)) return Fail(error, "a field name is not a string");
            Blanks();
            if (!Eat(':')) return Fail(error, "no ':' after a field name");
            Blanks();
            Value value{Value::String, {}, 0};
            if (!ReadValue(value)) return Fail(error, "a field's value is not a string or a whole number");
            // emplace keeps the first value and reports a repeated name, which is refused so that
            // no body can be read in two ways.
            if (!fields.emplace(std::move(name), std::move(value)).second) return Fail(error, "a field comes twice");
            Blanks();
            if (Eat('}')) return End(error);
            // After a comma the loop demands another name, so a trailing comma as in {"a":1,}
            // fails there.
            if (!Eat(',')) return Fail(error, "no ',' between fields");
        }
    }

private:
    bool End(std::string& error) {
        Blanks();
        return at_ == s_.size() || Fail(error, "more after the object");
    }
    static bool Fail(std::string& error, const char* why) {
        error = why;
        return false;
    }
    void Blanks() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    bool Eat(char c) {
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Literal(std::string_view word) {
        // substr shortens itself near the end of the text, so a cut-off word compares unequal and
        // nothing is consumed.
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    bool ReadValue(Value& v) {
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '"') {
            v.kind = Value::String;
            return String(v.text);
        }
        if (Literal("true") || Literal("false")) {
            v.kind = Value::Bool;
            // Both words end in 'e'; the letter before it tells them apart: 'u' in true, 's' in
            // false.
            v.number = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u' ? 1 : 0;
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = Value::Number;
            const std::size_t start = at_;
            if (c == '-') ++at_;
            const std::size_t digits = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            // The sign isn't counted: "-12" has two digits. Nine digits reach 999999999 at most,
            // which fits an int as well, so the later casts to int lose nothing.
            const std::size_t count = at_ - digits;
            // No leading zeros, no fractions or exponents, at most 9 digits.
            if (count == 0 || count > 9 || (count > 1 && s_[digits] == '0')) return false;
            // Stops "1.5" and "1e3" from being read as 1. Other trailing characters are left for
            // Object, which expects ',' or '}' next.
            if (at_ < s_.size() && (s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E')) return false;
            std::from_chars(s_.data() + start, s_.data() + at_, v.number);
            return true;
        }
        return false;
    }
    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool Hex4(unsigned& out) {
        // The length is checked for all four digits at once, so the loop can read without looking
        // at the end again.
        if (at_ + 4 > s_.size()) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = HexDigit(s_[at_++]);
            if (d < 0) return false;
            out = out << 4 | unsigned(d);
        }
        return true;
    }
    // Expects a code point up to U+10FFFF that is no surrogate, which the caller ensures. U+00E9
    // takes two bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    static void Utf8(unsigned cp, std::string& out) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | cp >> 6);
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | cp >> 12);
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | cp >> 18);
            out += char(0x80 | (cp >> 12 & 0x3F));
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    // A string: escapes decoded; control characters and lone surrogates refused. The
    // bytes themselves must be UTF-8 (checked by the caller's use: ValidUtf8 below).
    bool String(std::string& out) {
        if (!Eat('"')) return false;
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') return true;
            // Applies to raw bytes only: a line break is accepted when written as an escape. The
            // cast matters, as bytes from 0x80 up would be negative in a signed char.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!Hex4(cp)) return false;
                // The second half of a pair can't come first.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // U+1F600. The highest pair gives U+10FFFF, so Utf8 never gets more than it
                    // can write.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                Utf8(cp, out);
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

// The length of the UTF-8 character at the start of `s` (0 when it is not one).
std::size_t Utf8Length(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // False past the end, so a character cut off by the end of the text counts as invalid and b(1)
    // is read only after its place was checked.
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    if (s.empty()) return 0;
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // C0 and C1 are left out, since they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // Below 0x90 the character would fit in three bytes; after F4, a second byte from 0x90 up
        // would lie above U+10FFFF.
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

bool ValidUtf8(std::string_view s) {
    while (!s.empty()) {
        const std::size_t n = Utf8Length(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

Parsed Malformed(std::string why) { return {std::nullopt, std::move(why)}; }

// Reads the fields of one command: each is named, present, of its kind, within its
// bounds; a field not asked for makes the body malformed.
class Fields {
public:
    explicit Fields(std::map<std::string, Value> f) : f_(std::move(f)) {}
    std::optional<long long> Number(const std::string& name, long long low, long long high) {
        const auto it = f_.find(name);
        if (it == f_.end() || it->second.kind != Value::Number) return Miss(name + " is not a whole number");
        const long long n = it->second.number;
        // Taken out before the bounds check; what stays in the map is then exactly what nobody
        // asked for, and AllTaken relies on that.
        f_.erase(it);
        if (n < low || n > high) return Miss(name + " is out of bounds");
        return n;
    }
    std::optional<std::string> Text(const std::string& name) {
        const auto it = f_.find(name);
        if (it == f_.end() || it->second.kind != Value::String) return Miss<std::string>(name + " is not a string");
        std::string text = std::move(it->second.text);
        f_.erase(it);
        return text;
    }
    // True when every field was asked for.
    bool AllTaken() {
        if (f_.empty()) return true;
        error = "unknown field " + f_.begin()->first;
        return false;
    }
    std::string error;

private:
    template <typename T = long long>
    std::optional<T> Miss(std::string why) {
        // The first reason is kept, as later ones often only follow from it.
        if (error.empty()) error = std::move(why);
        return std::nullopt;
    }
    std::map<std::string, Value> f_;
};

// A step of +1 or -1.
std::optional<int> Step(Fields& f) {
    const auto step = f.Number("step", -1, 1);
    // The bounds let 0 through, so it is refused here, with a reason of its own.
    if (!step || *step == 0) {
        if (f.error.empty()) f.error = "step is 0";
        return std::nullopt;
    }
    return int(*step);
}

} // namespace

Parsed ParseCommand(std::string_view body, const ShowSizes& sizes) {
    if (body.size() > kMaxBody) return Malformed("the body is over 4 KB");
    // Checked before parsing because Reader copies raw bytes into its strings unchanged.
    if (!ValidUtf8(body)) return Malformed("the body is not UTF-8");
    std::map<std::string, Value> map;
    std::string error;
    if (!Reader(body).Object(map, error)) return Malformed(error);
    Fields f(std::move(map));
    const auto name = f.Text("do");
    if (!name) return Malformed("no command");
    std::optional<Command> command;
    if (*name == "space") {
        command = cmd::Space{};
    } else if (*name == "timer") {
        command = cmd::Timer{};
    } else if (*name == "level") {
        command = cmd::Level{};
    } else if (*name == "key") {
        if (const auto step = Step(f)) command = cmd::Key{*step};
    } else if (*name == "offset") {
        if (const auto step = Step(f)) command = cmd::Offset{*step};
    } else if (*name == "set") {
        if (const auto set = f.Number("set", 1, 10)) command = cmd::ChooseSet{int(*set)};
    } else if (*name == "row") {
        const auto set = f.Number("set", 1, 10);
        // A set that failed its bounds never becomes an index, and the row check then fails with
        // the set's error kept.
        const auto size = set ? sizes.sets[std::size_t(*set)] : 0;
        // The size is made signed before 1 is taken off. An empty set gives the bounds 0 to -1,
        // which no row meets, where an unsigned 0 - 1 would allow nearly any row. A set of 12
        // entries allows rows 0 to 11.
        const auto row = f.Number("row", 0, static_cast<long long>(size) - 1);
        if (set && row) command = cmd::SetRow{int(*set), int(*row)};
    } else if (*name == "search") {
        if (auto text = f.Text("text")) {
            // The limit counts bytes, not characters, so text with accents reaches it sooner.
            if (text->empty() || text->size() > kMaxSearchText || !ValidUtf8(*text))
                f.error = "the search text is empty or too long";
            else
                command = cmd::Search{std::move(*text)};
        }
    } else if (*name == "next") {
        if (const auto song = f.Number("song", 0, static_cast<long long>(sizes.library) - 1))
            command = cmd::PlayNext{int(*song)};
    } else {
        return Malformed("unknown command");
    }
    // Leftover fields are looked at only once the command itself is good: {"do":"space","x":1} is
    // refused with "unknown field x".
    if (!command || !f.AllTaken()) return Malformed(f.error.empty() ? "malformed" : f.error);
    return {std::move(command), {}};
}

// Checks the shape only: the text may be something other than six digits, and comparing it with
// the PIN is left to the caller. The 16-byte cap bounds the length that comparison has to walk.
std::optional<std::string> ParsePin(std::string_view body) {
    if (body.size() > kMaxBody || !ValidUtf8(body)) return std::nullopt;
    std::map<std::string, Value> map;
    std::string error;
    if (!Reader(body).Object(map, error)) return std::nullopt;
    Fields f(std::move(map));
    auto pin = f.Text("pin");
    if (!pin || !f.AllTaken() || pin->size() > 16) return std::nullopt;
    return pin;
}

// ---- JSON out ----------------------------------------------------------------------

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const std::size_t n = Utf8Length(text);
        if (n == 0) {
            // One replacement for each bad byte, then the reading goes on at the next one, so a
            // broken character costs no valid text after it.
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[0]);
        if (n == 1 && (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&')) {
            // Also <, > and &, so that no text of ours can ever read as markup.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out + "\"";
}

// The reason may quote a field name taken from the request, so it has to go through JsonString.
std::string ErrorJson(std::string_view why) { return "{\"error\":" + JsonString(why) + "}"; }

} // namespace lyrimo::remote
