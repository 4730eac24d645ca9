/*
 * Decides whether a request opens a WebSocket, builds the frames to send and takes apart the
 * frames that arrive. Nothing is kept between calls: ReadClientFrame starts again from the first
 * byte of `buffered` each time. A caller that gets NeedMore has to keep its bytes and call again
 * with more added, and after Ready it has to drop `consumed` bytes before reading the next frame.
 * CloseFrame goes through ServerFrame, so one place lays out the header.
 */
#include "remote/web_socket.h"

namespace lyrimo::remote {

namespace {

// The number of bytes `key` decodes to as base64, or -1 when it is not base64.
int Base64Bytes(std::string_view key) {
    if (key.empty() || key.size() % 4 != 0) return -1;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/';
        // Padding counts only in the last two places, and any letter after an '=' fails, so "AB=C"
        // is refused.
        if (c == '=' && i + 2 >= key.size()) {
            ++pad;
            continue;
        }
        if (!alphabet || pad) return -1;
    }
    // A 16-byte key is 24 characters ending in "==": 24 / 4 * 3 - 2 = 16.
    return int(key.size() / 4 * 3 - pad);
}

} // namespace

Upgrade ClassifyUpgrade(const HttpRequest& request) {
    const auto upgrade = request.Header("Upgrade");
    if (!upgrade || !HasToken(*upgrade, "websocket")) return Upgrade::None;
    const auto connection = request.Header("Connection");
    const auto version = request.Header("Sec-WebSocket-Version");
    const auto key = request.Header("Sec-WebSocket-Key");
    if (request.method != "GET" || request.minorVersion != 1 || !connection || !HasToken(*connection, "upgrade") ||
        !version || *version != "13" || !key || Base64Bytes(*key) != 16 || !request.body.empty())
        return Upgrade::Malformed;
    return Upgrade::Valid;
}

std::string ServerFrame(Opcode opcode, std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 10);
    frame += char(0x80 | std::uint8_t(opcode)); // FIN: every frame is whole
    const std::uint64_t n = payload.size();
    // Lengths up to 125 fit the second byte; 126 and 127 there announce 2 or 8 length bytes, high
    // byte first. 300 becomes 126, 1, 44.
    if (n < 126) {
        frame += char(n);
    } else if (n <= 0xffff) {
        frame += char(126);
        frame += char(n >> 8);
        frame += char(n & 0xff);
    } else {
        frame += char(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += char((n >> shift) & 0xff);
    }
    frame += payload;
    return frame;
}

std::string CloseFrame(std::uint16_t code) {
    const char payload[2] = {char(code >> 8), char(code & 0xff)};
    return ServerFrame(Opcode::Close, std::string_view(payload, 2));
}

ClientFrame ReadClientFrame(std::string_view buffered, std::size_t maxPayload) {
    ClientFrame f;
    auto fail = [&f](std::uint16_t code) {
        f.state = ClientFrame::State::Failed;
        f.closeCode = code;
        return f;
    };
    if (buffered.size() < 2) return f;
    const auto b0 = std::uint8_t(buffered[0]);
    const auto b1 = std::uint8_t(buffered[1]);
    f.fin = b0 & 0x80;
    const std::uint8_t op = b0 & 0x0f;
    if (b0 & 0x70) return fail(1002); // no extension was agreed
    const bool control = op >= 8;
    if (!(op <= 2 || (op >= 8 && op <= 10))) return fail(1002);
    if (!(b1 & 0x80)) return fail(1002); // a browser masks every frame
    f.opcode = Opcode(op);
    std::uint64_t length = b1 & 0x7f;
    std::size_t at = 2;
    if (length == 126 || length == 127) {
        const std::size_t bytes = length == 126 ? 2 : 8;
        if (buffered.size() < at + bytes) return f;
        length = 0;
        // The cast keeps a byte of 0x80 or more from being sign-extended over the bits already
        // read.
        for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | std::uint8_t(buffered[at + i]);
        at += bytes;
        if (length >> 63) return fail(1002);
    }
    if (control && (length > 125 || !f.fin)) return fail(1002);
    // Checked before the payload is waited for, so an oversized frame need not be buffered first;
    // it also makes the size_t casts below lossless.
    if (length > maxPayload) return fail(1009);
    if (buffered.size() < at + 4) return f;
    const std::string_view mask = buffered.substr(at, 4);
    at += 4;
    if (buffered.size() - at < length) return f;
    f.payload.assign(buffered.substr(at, std::size_t(length)));
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = char(f.payload[i] ^ mask[i % 4]);
    f.consumed = at + std::size_t(length);
    f.state = ClientFrame::State::Ready;
    return f;
}

} // namespace lyrimo::remote
