#pragma once
// The `.cdg` file of the current song, read packet by packet, and the rule that paces the
// decoder against the player's position.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cdg/cdg_decoder.h"

namespace lyrimo {

// Packets per millisecond of song position: the 80-bit extended value nearest to
// 0.30000300003000030633, about 300.003 packets per second where CD+G data has 300.
// Every product with it is formed and compared in long double (x87 80-bit on x86-64).
constexpr long double PacketRate = 0.30000300003000030633L;

// True when the packet numbered `packetCount` (0-based, i.e. the count consumed so far) is
// due at `positionMs`: packetCount < positionMs x PacketRate.
constexpr bool PacketDue(std::uint32_t packetCount, long double positionMs) {
    return static_cast<long double>(packetCount) < positionMs * PacketRate;
}

// True when the decoder is ahead of the player: packetCount > positionMs x PacketRate. A
// timer tick that finds this does nothing at all; any other tick consumes a packet.
constexpr bool PacketsAhead(std::uint32_t packetCount, long double positionMs) {
    return static_cast<long double>(packetCount) > positionMs * PacketRate;
}

// The number of packets consumed once the decoder has caught up with `positionMs`.
constexpr std::uint32_t PacketsDueAt(long double positionMs) {
    std::uint32_t count = 0;
    while (PacketDue(count, positionMs))
        ++count;
    return count;
}

static_assert(PacketsDueAt(1000.0L) == 301, "one second of song is 301 packets");
static_assert(!PacketsAhead(0, 0.0L) && !PacketDue(0, 0.0L));

// A `.cdg` file: a plain sequence of 24-byte packets from the first byte on.
class CdgFile {
public:
    CdgFile() = default;
    ~CdgFile();
    CdgFile(const CdgFile&) = delete;
    CdgFile& operator=(const CdgFile&) = delete;

    // Opens `path` (bytes, as the file system has it); closes any file open before. On
    // failure returns false and puts the system's reason into `error`.
    bool open(const std::string& path, std::string& error);
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Reads the next packet, each byte masked to its six bits. At the end of the file
    // (fewer than 24 bytes left) returns false and closes the file: an incomplete trailing
    // packet is the end and is not handed out. A read error ends the file the same way.
    // Returns false when no file is open.
    bool ReadPacket(std::uint8_t packet[kCdgPacketSize]);

    // Bytes of the incomplete packet that ended the file (0 when it ended on a packet
    // boundary or has not ended yet).
    std::size_t trailingBytes() const { return m_trailingBytes; }

private:
    // Reads until at least one packet is buffered or the file ends; false at the end.
    bool Fill();

    int m_fd = -1;
    std::size_t m_trailingBytes = 0;
    // Packets are read a few thousand at a time; m_start..m_end is what is left unread.
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};

// Reads and runs one packet from `file`; does nothing when the file is not open. The end
// of the file closes it, which ends decoding for the song (the player keeps playing).
void DecodeNextPacket(CdgDecoder& decoder, CdgFile& file);

// Brings the picture to `cueMs` without drawing, then draws it once: sets PreRolling,
// decodes every packet due at the cue (counting from 0, also past the end of the file),
// clears PreRolling, repaints the changed pixels and presents the screen. Returns the
// packet count reached, which becomes the window's PacketCount. The seek is the caller's.
std::uint32_t DecodeUntil(CdgDecoder& decoder, CdgFile& file, long double cueMs);

} // namespace lyrimo
