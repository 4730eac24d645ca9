#pragma once
// Builds fixture archives with minizip's writer, with full control over the fields the
// reader looks at: host and version, external attributes, DOS date and time, the local
// extra field, the method and a password.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>

namespace lyrimo::test {

inline constexpr std::uint32_t HostDos = 0x0014;  // host 0, version 2.0
inline constexpr std::uint32_t HostUnix = 0x031E; // host 3, version 3.0

struct ZipMember {
    std::string name{};
    std::string data{};
    std::uint32_t versionMadeBy = HostDos;
    std::uint32_t externalAttributes = 0x20;
    std::uint16_t dosDate = (21 << 9) | (6 << 5) | 15; // 2001-06-15
    std::uint16_t dosTime = (12 << 11) | (30 << 5);    // 12:30:00
    std::string localExtra{};
    int method = Z_DEFLATED;
    const char* password = nullptr;
};

inline void WriteZip(const std::string& path, const std::vector<ZipMember>& members) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) throw std::runtime_error("zipOpen64 failed: " + path);
    for (const auto& m : members) {
        zip_fileinfo fi{};
        fi.dosDate = (std::uint32_t(m.dosDate) << 16) | m.dosTime;
        fi.external_fa = m.externalAttributes;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()));
        if (zipOpenNewFileInZip4_64(zip, m.name.c_str(), &fi, m.localExtra.data(),
                                    static_cast<uInt>(m.localExtra.size()), nullptr, 0, nullptr, m.method,
                                    m.method ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS, 8,
                                    Z_DEFAULT_STRATEGY, m.password, crc, m.versionMadeBy, 0, 0) != ZIP_OK)
            throw std::runtime_error("zipOpenNewFileInZip4_64 failed: " + m.name);
        if (!m.data.empty() && zipWriteInFileInZip(zip, m.data.data(), static_cast<unsigned>(m.data.size())) != ZIP_OK)
            throw std::runtime_error("zipWriteInFileInZip failed");
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

namespace detail {

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline void PutLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint64_t GetLe(const std::string& in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

} // namespace detail

// Makes the end record of an archive written by WriteZip (no comment) claim `count`
// members, whatever its central directory holds.
inline void ClaimMembers(const std::string& path, std::uint16_t count) {
    std::string bytes = detail::ReadBytes(path);
    if (bytes.size() < 22 || detail::GetLe(bytes, bytes.size() - 22, 4) != 0x06054b50)
        throw std::runtime_error("no end record at the end of " + path);
    std::string claim;
    detail::PutLe(claim, count, 2);
    bytes.replace(bytes.size() - 22 + 8, 2, claim);  // members on this disk
    bytes.replace(bytes.size() - 22 + 10, 2, claim); // members in all
    detail::WriteBytes(path, bytes);
}

// Replaces the end record of an archive written by WriteZip (no comment) by a zip64 end
// record claiming `count` members, its locator and an end record that defers to them.
inline void ClaimMembers64(const std::string& path, std::uint64_t count) {
    std::string bytes = detail::ReadBytes(path);
    if (bytes.size() < 22 || detail::GetLe(bytes, bytes.size() - 22, 4) != 0x06054b50)
        throw std::runtime_error("no end record at the end of " + path);
    const std::string end = bytes.substr(bytes.size() - 22);
    const std::uint64_t directorySize = detail::GetLe(end, 12, 4), directoryOffset = detail::GetLe(end, 16, 4);
    bytes.resize(bytes.size() - 22);
    const std::uint64_t zip64End = bytes.size();
    using detail::PutLe;
    PutLe(bytes, 0x06064b50, 4);
    PutLe(bytes, 44, 8); // size of the rest of the record
    PutLe(bytes, 45, 2); // made by
    PutLe(bytes, 45, 2); // needed
    PutLe(bytes, 0, 4);  // this disk
    PutLe(bytes, 0, 4);  // disk of the directory
    PutLe(bytes, count, 8);
    PutLe(bytes, count, 8);
    PutLe(bytes, directorySize, 8);
    PutLe(bytes, directoryOffset, 8);
    PutLe(bytes, 0x07064b50, 4); // locator
    PutLe(bytes, 0, 4);
    PutLe(bytes, zip64End, 8);
    PutLe(bytes, 1, 4);
    PutLe(bytes, 0x06054b50, 4); // end record
    PutLe(bytes, 0, 4);
    PutLe(bytes, 0xFFFF, 2);
    PutLe(bytes, 0xFFFF, 2);
    PutLe(bytes, 0xFFFFFFFF, 4);
    PutLe(bytes, 0xFFFFFFFF, 4);
    PutLe(bytes, 0, 2);
    detail::WriteBytes(path, bytes);
}

// An archive without members: an end record alone, with an optional comment.
inline std::string EmptyArchive(const std::string& comment = {}) {
    std::string bytes;
    detail::PutLe(bytes, 0x06054b50, 4);
    bytes.append(16, '\0');
    detail::PutLe(bytes, comment.size(), 2);
    return bytes + comment;
}

// An Info-ZIP extended timestamp record: flags, then the times the flags name.
inline std::string UtRecord(std::uint8_t flags, const std::vector<std::int32_t>& times,
                            int claimedLength = -1) {
    std::string data(1, static_cast<char>(flags));
    for (std::int32_t t : times)
        for (int i = 0; i < 4; ++i) data += static_cast<char>((std::uint32_t(t) >> (8 * i)) & 0xFF);
    const auto length = static_cast<std::uint16_t>(claimedLength >= 0 ? claimedLength : int(data.size()));
    return std::string("UT") + char(length & 0xFF) + char(length >> 8) + data;
}

// Any other record, to check that the scan skips it.
inline std::string OtherRecord(const std::string& tag, const std::string& data) {
    const auto length = static_cast<std::uint16_t>(data.size());
    return tag + char(length & 0xFF) + char(length >> 8) + data;
}

// Text that deflate compresses but that is not all one byte.
inline std::string SampleData(std::size_t size, unsigned seed = 1) {
    std::string s(size, '\0');
    std::uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 16);
    }
    return s;
}

} // namespace lyrimo::test
