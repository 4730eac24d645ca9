/*
 * Reads packets through a buffer and feeds them to the decoder one at a time. ReadPacket serves
 * them from the unread range m_start..m_end and turns to Fill when fewer than 24 bytes remain. The
 * end of the data closes the descriptor, so later reads return at once until the next open.
 */
#include "cdg/cdg_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lyrimo {

namespace {
constexpr std::size_t kBufferPackets = 2730; // about 64 KB
} // namespace

CdgFile::~CdgFile() { close(); }

bool CdgFile::open(const std::string& path, std::string& error) {
    close();
    m_trailingBytes = 0;
    m_start = m_end = 0;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    m_buffer.resize(kBufferPackets * kCdgPacketSize);
    return true;
}

bool CdgFile::open(const std::string& path) {
    std::string error;
    return open(path, error);
}

void CdgFile::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_start = m_end = 0;
}

// Moves the unread tail, at most 23 bytes, to the front, then reads behind it; a short read just
// loops again. On failure the tail stays in m_start..m_end for the caller to count.
bool CdgFile::Fill() {
    std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
    m_end -= m_start;
    m_start = 0;
    while (m_end < kCdgPacketSize) {
        const ssize_t got = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        m_end += std::size_t(got);
    }
    return true;
}

bool CdgFile::ReadPacket(std::uint8_t packet[kCdgPacketSize]) {
    if (m_fd < 0)
        return false;
    if (m_end - m_start < kCdgPacketSize && !Fill()) {
        // Taken before close(), which zeroes both positions.
        m_trailingBytes = m_end - m_start;
        close();
        return false;
    }
    MaskPacket(m_buffer.data() + m_start, packet);
    m_start += kCdgPacketSize;
    return true;
}

void DecodeNextPacket(CdgDecoder& decoder, CdgFile& file) {
    if (!file.isOpen())
        return;
    std::uint8_t packet[kCdgPacketSize];
    if (!file.ReadPacket(packet))
        return;
    decoder.Execute(packet);
}

std::uint32_t DecodeUntil(CdgDecoder& decoder, CdgFile& file, long double cueMs) {
    std::uint32_t packetCount = 0;
    decoder.PreRolling = true;
    // Counts calls, not packets read: a 10 ms cue gives 3.00003, so counts 0 to 3 are due and 4 is
    // returned, even for an empty file.
    while (PacketDue(packetCount, cueMs)) {
        DecodeNextPacket(decoder, file);
        ++packetCount;
    }
    decoder.PreRolling = false;
    decoder.RepaintChangedPixels();
    decoder.PresentScreen();
    return packetCount;
}

} // namespace lyrimo
