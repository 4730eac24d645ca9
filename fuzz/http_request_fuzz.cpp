// The remote's request reader and WebSocket frame reader: the input is what a stranger
// sends on a connection. Fed whole or in pieces of any size, the reader comes to the
// same requests and the same refusal, never holds a request past its limits, and
// refuses only with the statuses it names; the frame reader never takes more than it
// was given nor a payload past its limit.

#include "fuzz_support.h"
#include "remote/http_reader.h"
#include "remote/web_socket.h"

#include <string>
#include <vector>

namespace {

using namespace lyrimo::remote;

struct Run {
    std::vector<std::string> requests; // method, target and body of each request read
    int status = 0;                    // the refusal, or 0
};

// Reads `bytes` in pieces of `piece` bytes (all at once when 0), as a connection would.
Run ReadInPieces(std::string_view bytes, std::size_t piece, const HttpLimits& limits) {
    Run run;
    HttpReader reader(limits);
    std::string buffered;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t n = piece ? std::min(piece, bytes.size() - at) : bytes.size();
        buffered.append(bytes.substr(at, n));
        at += n;
        for (;;) {
            const HttpReader::State state = reader.Read(buffered);
            if (state == HttpReader::State::Failed) {
                run.status = reader.Status();
                return run;
            }
            if (state == HttpReader::State::NeedMore) break;
            std::size_t used = 0;
            const HttpRequest request = reader.Take(used);
            FUZZ_CHECK(used > 0 && used <= buffered.size());
            FUZZ_CHECK(request.body.size() <= limits.maxBody);
            FUZZ_CHECK(!request.target.empty() && request.target.front() == '/');
            (void)ClassifyUpgrade(request);
            (void)request.KeepAlive();
            run.requests.push_back(request.method + ' ' + request.target + ' ' + request.body);
            buffered.erase(0, used);
        }
        // Read a piece at a time, what is held is within the limits of one request (and
        // the blank lines before it) and one piece.
        if (piece) FUZZ_CHECK(buffered.size() <= 2 * limits.maxHead + limits.maxBody + piece);
    }
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the size of the pieces; the rest is the connection's bytes.
    const std::size_t piece = std::size_t(data[0] % 17) + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const HttpLimits limits{256, 64}; // small, so the limits are reached often
    const Run whole = ReadInPieces(bytes, 0, limits);
    const Run pieces = ReadInPieces(bytes, piece, limits);
    FUZZ_CHECK(whole.status == pieces.status);
    FUZZ_CHECK(whole.requests == pieces.requests);
    const int allowed[] = {0, 400, 411, 413, 431, 505};
    bool known = false;
    for (const int s : allowed) known |= whole.status == s;
    FUZZ_CHECK(known);

    const ClientFrame frame = ReadClientFrame(bytes, 64);
    if (frame.state == ClientFrame::State::Ready) {
        FUZZ_CHECK(frame.consumed <= bytes.size() && frame.payload.size() <= 64);
        FUZZ_CHECK(frame.consumed >= frame.payload.size() + 6);
    }
    if (frame.state == ClientFrame::State::Failed) FUZZ_CHECK(frame.closeCode == 1002 || frame.closeCode == 1009);
    const std::string out = ServerFrame(Opcode::Text, bytes);
    FUZZ_CHECK(out.size() >= bytes.size() + 2 && out.size() <= bytes.size() + 10);
    return 0;
}
