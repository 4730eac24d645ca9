#pragma once
// Reads HTTP/1.x requests from what a connection has received so far, without Qt and
// without ever holding more than a request's limits: the head (request line and header
// lines) at most 8 KB, the body at most 4 KB, both decided as soon as the bytes that
// break them have come (a Content-Length over the limit is refused before any of the
// body is read). A request it cannot take is answered with the status it names and the
// connection closed, so nothing of it is read further.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lyrimo::remote {

struct HttpLimits {
    std::size_t maxHead = 8192;
    std::size_t maxBody = 4096;
};

struct HttpRequest {
    std::string method;
    std::string target; // as sent: the path and any query
    int minorVersion = 1; // HTTP/1.0 or HTTP/1.1
    std::vector<std::pair<std::string, std::string>> headers; // in order, values trimmed
    std::string body;

    // The first header of that name (ASCII case ignored); nullopt when none came.
    std::optional<std::string_view> Header(std::string_view name) const;
    // The path of the target, without the query.
    std::string_view Path() const;
    // True when the connection stays open after the answer (HTTP/1.1 without
    // "Connection: close", or HTTP/1.0 with "Connection: keep-alive").
    bool KeepAlive() const;
};

// True when the comma-separated header value `list` holds `token` (ASCII case ignored).
bool HasToken(std::string_view list, std::string_view token);

class HttpReader {
public:
    enum class State {
        NeedMore, // a request has begun (or not) and its end has not come
        Ready,    // a whole request is read: Take() it
        Failed,   // answer Status() and close
    };

    explicit HttpReader(HttpLimits limits = {}) : limits_(limits) {}

    // Reads from the bytes received and not yet taken by an earlier request (`buffered`
    // starts where the last request taken ended). Returns the new state; called again
    // with more bytes after NeedMore. The parts of `buffered` already looked at are
    // not scanned again, so a request that trickles in byte by byte costs its length.
    State Read(std::string_view buffered);

    // While NeedMore: true once any byte of a request has come.
    bool Begun() const { return begun_; }
    // After Failed: the status to answer (400, 411, 413, 431, 501 or 505).
    int Status() const { return status_; }
    // After Ready: the request, and how many bytes of `buffered` it took. The reader is
    // then ready for the next request, read from `buffered` past those bytes.
    HttpRequest Take(std::size_t& consumed);

private:
    State Fail(int status);
    State ParseHead(std::string_view head);

    HttpLimits limits_;
    State state_ = State::NeedMore;
    bool begun_ = false;
    int status_ = 0;
    std::size_t leading_ = 0;   // blank-line bytes before the request line
    std::size_t lineStart_ = 0; // where the head's line being searched began
    std::size_t scanned_ = 0;   // bytes of the head already searched for its end
    std::size_t headSize_ = 0;  // the head's length with its blank line, once found
    std::size_t bodySize_ = 0;  // from Content-Length
    HttpRequest request_;
};

} // namespace lyrimo::remote
