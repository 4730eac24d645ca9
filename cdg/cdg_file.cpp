#include "cdg/cdg_file.h"

#include <cerrno>
#include <cstring>

namespace lyrimo {

CdgFile::~CdgFile() { close(); }

bool CdgFile::open(const std::string& path, std::string& error) {
    close();
    m_trailingBytes = 0;
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) {
        error = std::strerror(errno);
        return false;
    }
    // Packets are read 24 bytes at a time; a larger buffer keeps the system calls rare.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
    return true;
}

bool CdgFile::open(const std::string& path) {
    std::string error;
    return open(path, error);
}

void CdgFile::close() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

bool CdgFile::ReadPacket(std::uint8_t packet[kCdgPacketSize]) {
    if (!m_file)
        return false;
    const std::size_t got = std::fread(packet, 1, kCdgPacketSize, m_file);
    if (got < kCdgPacketSize) {
        m_trailingBytes = got;
        close();
        return false;
    }
    for (std::size_t i = 0; i < kCdgPacketSize; ++i)
        packet[i] &= 0x3F;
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
