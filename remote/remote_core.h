#pragma once
// The phone remote's rules, without Qt: the pairing PIN, the lock after wrong PINs, the
// paired phones' session tokens, the checks every request passes before anything runs,
// and the parser of the commands the page sends.
//
// Nothing here touches the window: a command that passes the parser and the bounds
// check is handed to the window's own handlers by the server (remote/remote_server.h).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lyrimo::remote {

// ---- Randomness ------------------------------------------------------------------

// Fills `out` with `size` bytes from a random source; false when it cannot.
using RandomBytes = std::function<bool(std::uint8_t* out, std::size_t size)>;

// The system's random source (getrandom(2)).
bool SystemRandomBytes(std::uint8_t* out, std::size_t size);

// ---- Pairing -----------------------------------------------------------------------

inline constexpr std::size_t kPinDigits = 6;

// A new 6-digit PIN, every value equally likely (leading zeros kept); nullopt when the
// random source fails.
std::optional<std::string> NewPin(const RandomBytes& random);

// True when `typed` equals `pin`. The time taken depends only on the lengths, never on
// where the first difference is.
bool SameSecret(std::string_view typed, std::string_view pin);

// The lock after wrong PINs from one address (pin_guard.h keeps one per address): the
// fifth wrong try in a row locks pairing for 60 s, and each further lock lasts twice as
// long as the one before. A right PIN clears the count of wrong tries (the next lock
// keeps doubling).
class PairingLock {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kTries = 5;
    static constexpr std::chrono::seconds kFirstLock{60};

    // True when a PIN may be tried at `now`.
    bool Open(Clock::time_point now) const { return now >= lockedUntil_; }
    // How long pairing stays locked from `now` (zero when open).
    std::chrono::seconds LockedFor(Clock::time_point now) const;
    void Wrong(Clock::time_point now);
    void Right() { wrong_ = 0; }

private:
    int wrong_ = 0;
    int locks_ = 0;
    Clock::time_point lockedUntil_{};
};

// The paired phones: at most four session tokens of 128 random bits, written as 32
// lower-case hex digits.
class Sessions {
public:
    static constexpr std::size_t kMaxPhones = 4;

    // A new session's token; nullopt when four phones are paired or the random source
    // fails.
    std::optional<std::string> Add(const RandomBytes& random);
    // True when `token` is a paired phone's (compared in constant time).
    bool Valid(std::string_view token) const;
    std::size_t Count() const { return tokens_.size(); }
    void Clear() { tokens_.clear(); }

private:
    std::vector<std::string> tokens_;
};

// The session token from a Cookie header ("lyrimo_session=..."), empty when none.
inline constexpr std::string_view kCookieName = "lyrimo_session";
std::string SessionFromCookie(std::string_view cookieHeader);
// The Set-Cookie value for `token`: HttpOnly, SameSite=Strict, the whole site.
std::string SessionCookie(std::string_view token);

// ---- Requests ----------------------------------------------------------------------

// The header the page sets on every POST; a cross-site form cannot set it.
inline constexpr std::string_view kCommandHeader = "X-Lyrimo-Remote";
inline constexpr std::size_t kMaxBody = 4096;

enum class Method { Get, Post, Other };

struct Request {
    Method method = Method::Get;
    std::string path;                 // without the query
    std::string host;                 // the Host header
    std::optional<std::string> origin; // the Origin header, when sent
    bool commandHeader = false;       // kCommandHeader was sent
    std::size_t bodySize = 0;
    bool session = false;             // a paired phone's cookie came with it
    bool webSocket = false;           // an upgrade to a WebSocket
};

// What a request may reach once it passed the checks.
enum class Route { Page, Script, Style, Pair, State, Command, WebSocket };

struct Verdict {
    int status = 200;               // 200: go on to `route`; otherwise the answer
    Route route = Route::Page;
};

// The checks, in order: the Host (and an Origin, when sent; always on a POST) name
// `shownHost` ("address:port" as the box showed it), else 403, so a page of another
// site, or one reached by a rebound name, gets nothing; a POST carries the page's
// header (403) and a body of at most 4 KB (413); without a session only the page and
// the pairing answer (401); an unknown path is 404, a known one with the wrong method 405.
Verdict CheckRequest(const Request& request, std::string_view shownHost);

// ---- Commands ----------------------------------------------------------------------

// The show's sizes a command is checked against: the library's songs and each set's
// entries (sets 1..10; [0] unused).
struct ShowSizes {
    std::size_t library = 0;
    std::array<std::size_t, 11> sets{};
};

namespace cmd {
struct Space {};                // play or stop, as the space bar
struct Timer {};                // timed play on or off, as 't'
struct Key { int step; };       // +1 or -1 semitone, as '+' and '-'
struct Offset { int step; };    // -1 or +1 step of the lyrics offset, as '[' and ']'
struct Level {};                // levelling on or off, as 'n'
struct ChooseSet { int set; };  // 1..10, as the set's button
struct SetRow { int set; int row; }; // play that row of the set next, as a click on it
struct Search { std::string text; }; // the library's search, at most 50 results
struct PlayNext { int song; };  // play this library song next, as a result of the search
} // namespace cmd

using Command = std::variant<cmd::Space, cmd::Timer, cmd::Key, cmd::Offset, cmd::Level, cmd::ChooseSet,
                             cmd::SetRow, cmd::Search, cmd::PlayNext>;

inline constexpr std::size_t kMaxSearchResults = 50;
inline constexpr std::size_t kMaxSearchText = 99;

struct Parsed {
    std::optional<Command> command; // nullopt: malformed, answered with 400
    std::string error;              // why, for the answer's body
};

// Parses a command body: one flat JSON object, {"do": name, ...} with exactly the
// fields of that command (integers, strings, no floats, no duplicates), checked against
// `sizes`. Songs are named only by their place in the library or a set.
Parsed ParseCommand(std::string_view body, const ShowSizes& sizes);

// The PIN of a pairing body {"pin": "123456"}; nullopt when malformed.
std::optional<std::string> ParsePin(std::string_view body);

// ---- JSON out ----------------------------------------------------------------------

// `text` as a JSON string literal (quotes included); bytes that are not UTF-8 become
// U+FFFD.
std::string JsonString(std::string_view text);

// An answer's body that says why a request was refused: {"error": why}.
std::string ErrorJson(std::string_view why);

} // namespace lyrimo::remote
