/*
 * Turns a growing receive buffer into HTTP requests. Read searches for the end of the head and
 * hands the head to ParseHead, which checks it and sets the body length; Read then waits for that
 * many bytes and reports Ready, and Take moves the request out and resets the reader. The members
 * hold offsets from the start of the buffer between calls, so the caller may only append to it
 * until Take says how many bytes to drop.
 */
#include "remote/http_reader.h"

#include <algorithm>

namespace lyrimo::remote {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

// A character of a token: a method's or a header name's.
bool TokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool Token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), TokenChar); }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Content-Length as digits only; nullopt when it is not a number, SIZE_MAX when it
// is one too large to hold (refused as too large, never wrapped).
std::optional<std::size_t> Length(std::string_view s) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::size_t n = 0;
    for (const char c : s) {
        const std::size_t digit = std::size_t(c - '0');
        // Tested before multiplying, so n cannot wrap. With a 64-bit size_t and n at
        // 1844674407370955161, a digit of 5 still fits exactly, while a 6 returns SIZE_MAX.
        if (n > (SIZE_MAX - digit) / 10) return SIZE_MAX;
        n = n * 10 + digit;
    }
    return n;
}

} // namespace

std::optional<std::string_view> HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (SameName(key, name)) return std::string_view(value);
    return std::nullopt;
}

std::string_view HttpRequest::Path() const {
    const std::string_view t = target;
    return t.substr(0, t.find('?'));
}

bool HttpRequest::KeepAlive() const {
    const std::string_view connection = Header("Connection").value_or("");
    if (minorVersion == 0) return HasToken(connection, "keep-alive");
    return !HasToken(connection, "close");
}

bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        // Whole elements are compared, so "closed" does not count as "close". Without a comma,
        // substr takes all that is left.
        if (SameName(Trim(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

HttpReader::State HttpReader::Fail(int status) {
    status_ = status;
    return state_ = State::Failed;
}

HttpReader::State HttpReader::Read(std::string_view buffered) {
    if (state_ != State::NeedMore) return state_;
    if (headSize_ == 0) {
        // Blank lines before a request are passed over (a client may send one after a
        // body); then the head runs to the first empty line, its lines ending in LF or
        // CR LF.
        std::size_t i = scanned_;
        for (; i < buffered.size(); ++i) {
            const char c = buffered[i];
            if (!begun_) {
                if (c == '\r' || c == '\n') {
                    // These bytes are left out of the head's size, so they need a limit of their
                    // own or blank lines could go on without end.
                    leading_ = i + 1;
                    if (leading_ > limits_.maxHead) return Fail(400);
                    continue;
                }
                begun_ = true;
                lineStart_ = i;
            }
            if (c != '\n') continue;
            // In "GET / HTTP/1.1\r\n\r\n" the LF at 15 ends a line and lineStart_ becomes 16; at
            // the LF at 17, end steps back over the CR to 16, so the line is empty and headSize_
            // becomes 18.
            std::size_t end = i;
            if (end > lineStart_ && buffered[end - 1] == '\r') --end;
            if (end == lineStart_) {
                headSize_ = i + 1;
                break;
            }
            lineStart_ = i + 1;
        }
        scanned_ = i;
        // Until the end is found, everything received after the blank lines counts as head, so one
        // that is too long fails without waiting for its end.
        const std::size_t head = (headSize_ ? headSize_ : buffered.size()) - leading_;
        if (head > limits_.maxHead) return Fail(431);
        if (headSize_ == 0) return state_;
        if (const State s = ParseHead(buffered.substr(leading_, headSize_ - leading_)); s != State::NeedMore)
            return s;
    }
    // The subtraction cannot wrap as long as the buffer still holds the whole head. Bytes past the
    // body stay for the next request.
    if (buffered.size() - headSize_ < bodySize_) return state_;
    request_.body.assign(buffered.substr(headSize_, bodySize_));
    return state_ = State::Ready;
}

HttpReader::State HttpReader::ParseHead(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t lf = head.find('\n');
        std::string_view line = head.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        head.remove_prefix(lf == std::string_view::npos ? head.size() : lf + 1);
    }
    if (lines.empty()) return Fail(400);

    // The request line: METHOD SP target SP HTTP/1.x, the target a path.
    const std::string_view first = lines[0];
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos) return Fail(400);
    const std::string_view method = first.substr(0, sp1);
    const std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = first.substr(sp2 + 1);
    if (!Token(method) || target.empty() || target.front() != '/') return Fail(400);
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and be refused
    // as control characters.
    if (std::any_of(target.begin(), target.end(), [](char c) { return (unsigned char)c <= 0x20 || c == 0x7f; }))
        return Fail(400);
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9')
        return Fail(400);
    // A well-formed version with another major number, such as HTTP/2.0, gets 505 rather than 400.
    if (version[5] != '1') return Fail(505);
    request_.method.assign(method);
    request_.target.assign(target);
    // Any later minor version is handled as 1.1, so HTTP/1.7 gives 1.
    request_.minorVersion = version[7] == '0' ? 0 : 1;

    // Header lines: a token, a colon, the value; a folded line is refused.
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        const std::size_t colon = line.find(':');
        // A space is no token character, so this refuses "Host : x" as well as a line that starts
        // with a blank.
        if (colon == std::string_view::npos || !Token(line.substr(0, colon))) return Fail(400);
        const std::string_view value = Trim(line.substr(colon + 1));
        // Lines were split at LF only, so a CR in the middle of one can still be here.
        if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\0' || c == '\r' || c == '\n'; }))
            return Fail(400);
        request_.headers.emplace_back(line.substr(0, colon), value);
    }

    // One Host; one length, told one way.
    int hosts = 0;
    std::optional<std::size_t> length;
    bool transferEncoding = false;
    for (const auto& [name, value] : request_.headers) {
        if (SameName(name, "Host")) ++hosts;
        if (SameName(name, "Transfer-Encoding")) transferEncoding = true;
        if (SameName(name, "Content-Length")) {
            const auto n = Length(value);
            // Repeated lengths pass if their numbers agree: 5 and 05 do, 5 and 6 do not.
            if (!n || (length && *length != *n)) return Fail(400);
            length = n;
        }
    }
    if (hosts > 1) return Fail(400);
    if (transferEncoding) return Fail(length ? 400 : 411); // a body of chunks is never read
    if (length && *length > limits_.maxBody) return Fail(413);
    bodySize_ = length.value_or(0);
    return State::NeedMore;
}

HttpRequest HttpReader::Take(std::size_t& consumed) {
    // Both sizes must be read before the reset below clears them. headSize_ counts from the start
    // of the buffer, so leading blank lines are included.
    consumed = headSize_ + bodySize_;
    HttpRequest out = std::move(request_);
    *this = HttpReader(limits_);
    return out;
}

} // namespace lyrimo::remote
