#pragma once
// The server's side of a WebSocket (RFC 6455), without Qt: which requests are upgrades,
// the frames the server sends (text, pong, close; never masked) and the reading of the
// frames a browser sends (always masked), each within a size limit. The live socket
// of the remote only pushes the show's state; what the page sends is answered
// (ping, close) or passed over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "remote/http_reader.h"

namespace lyrimo::remote {

enum class Upgrade {
    None,      // not an upgrade to a WebSocket: an ordinary request
    Valid,     // a well-formed WebSocket handshake
    Malformed, // asks for a WebSocket but cannot be one: answered 400
};

// A GET with "Upgrade: websocket", "Connection: upgrade", version 13 and a key of 16
// bytes in base64 is Valid; any other request that names "websocket" in Upgrade is
// Malformed.
Upgrade ClassifyUpgrade(const HttpRequest& request);

// The GUID a server appends to the client's key before hashing it (RFC 6455, 1.3).
inline constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// One whole frame from the server.
std::string ServerFrame(Opcode opcode, std::string_view payload);
// A close frame with `code` (1000 normal, 1002 protocol error, 1009 too big).
std::string CloseFrame(std::uint16_t code);

struct ClientFrame {
    enum class State { NeedMore, Ready, Failed } state = State::NeedMore;
    std::size_t consumed = 0; // bytes of the frame, header included (Ready)
    bool fin = false;
    Opcode opcode = Opcode::Text;
    std::string payload;         // unmasked (Ready)
    std::uint16_t closeCode = 0; // the code to close with (Failed)
};

// Reads the first frame of `buffered`. A frame that is not masked, uses reserved bits or
// opcodes, is a control frame over 125 bytes or fragmented, or holds more than
// `maxPayload` bytes fails (1002, or 1009 when too big) as soon as its header shows it.
ClientFrame ReadClientFrame(std::string_view buffered, std::size_t maxPayload);

} // namespace lyrimo::remote
