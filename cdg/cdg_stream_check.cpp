/*
 * Judges a stream by its first bytes, compared with known signatures, and by the counts of its
 * whole packets. The packets have to be counted first; the final check then takes the totals with
 * the head and the size, and returns an empty string or a reason. A signature overrides good
 * counts, while the weaker guesses, an MPEG frame header or text, only add words to a refusal the
 * counts have already caused.
 */
#include "cdg/cdg_stream_check.h"

#include <array>

namespace lyrimo {

namespace {

// Formats whose first bytes no CD+G stream has: none of them starts a packet of padding
// or of a CD+G instruction the decoder knows.
struct Signature {
    std::string_view bytes;
    // Non-zero for the RIFF kinds, whose type word follows "RIFF" and a four-byte size.
    std::size_t offset;
    const char* name;
};
constexpr std::array<Signature, 10> kSignatures = {{
    {std::string_view("PK\x03\x04", 4), 0, "a zip archive"},
    {std::string_view("PK\x05\x06", 4), 0, "a zip archive"},
    {"ID3", 0, "an MP3"},
    {"WAVE", 8, "a WAV file"},
    {"AVI ", 8, "an AVI video"},
    {"OggS", 0, "an Ogg file"},
    {"fLaC", 0, "a FLAC file"},
    {"\x89PNG", 0, "a PNG picture"},
    {"\xFF\xD8\xFF", 0, "a JPEG picture"},
    {"%PDF", 0, "a PDF document"},
}};

// The length test must come first, because substr throws when the offset lies past the end. Any
// non-zero offset also demands "RIFF" at the start.
bool StartsWithSignature(std::string_view head, const Signature& signature) {
    return head.size() >= signature.offset + signature.bytes.size() &&
           head.substr(signature.offset, signature.bytes.size()) == signature.bytes &&
           (signature.offset == 0 || head.substr(0, 4) == "RIFF");
}

// An MPEG audio frame header: 11 sync bits, a version other than "reserved", a layer.
bool MpegFrameStart(std::string_view head) {
    if (head.size() < 4)
        return false;
    // Bytes FF FB pass: FB has its top three bits set, version bits 0x18 and layer bits 0x02.
    const auto b1 = std::uint8_t(head[1]);
    return std::uint8_t(head[0]) == 0xFF && (b1 & 0xE0) == 0xE0 && (b1 & 0x18) != 0x08 &&
           (b1 & 0x06) != 0;
}

// Printable ASCII or UTF-8 with tabs and line ends, and nothing else.
bool LooksLikeText(std::string_view head) {
    if (head.empty())
        return false;
    for (const char c : head) {
        // As unsigned values, UTF-8 bytes from 0x80 up are not mistaken for control characters.
        const auto byte = std::uint8_t(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            return false;
        if (byte == 0x7F)
            return false;
    }
    return true;
}

} // namespace

// Add also uses this as its test for a known instruction, so dropping a case changes which files
// are accepted.
const char* CdgInstructionName(int instruction) {
    switch (instruction) {
    case CdgDecoder::kMemoryPreset: return "memory preset";
    case CdgDecoder::kBorderPreset: return "border preset";
    case CdgDecoder::kTileBlockNormal: return "tile block";
    case CdgDecoder::kScrollPreset: return "scroll preset";
    case CdgDecoder::kScrollCopy: return "scroll copy";
    case CdgDecoder::kDefineTransparent: return "define transparent colour";
    case CdgDecoder::kLoadColoursLow: return "load colours 0-7";
    case CdgDecoder::kLoadColoursHigh: return "load colours 8-15";
    case CdgDecoder::kTileBlockXor: return "tile block XOR";
    default: return nullptr;
    }
}

// Compares whole bytes, so the packet must be masked to six bits beforehand. A packet of another
// kind raises only the total.
void CdgStreamCounts::Add(const std::uint8_t packet[kCdgPacketSize]) {
    ++packets;
    if (packet[0] == 0)
        ++padding;
    else if (packet[0] == CdgDecoder::kCommandCdg && CdgInstructionName(packet[1]))
        ++instructions;
}

const char* FormatByItsStart(std::string_view head) {
    for (const Signature& signature : kSignatures)
        if (StartsWithSignature(head, signature))
            return signature.name;
    if (MpegFrameStart(head))
        return "an MP3";
    // Text comes last because a signature such as "%PDF" is printable too.
    if (LooksLikeText(head))
        return "text";
    return nullptr;
}

std::string WhyNotCdg(std::string_view head, std::uint64_t size, const CdgStreamCounts& counts) {
    if (size == 0)
        return "it is empty";
    for (const Signature& signature : kSignatures)
        if (StartsWithSignature(head, signature))
            return std::string("it is ") + signature.name;
    if (counts.packets == 0)
        return "its " + std::to_string(size) + " bytes are less than one packet of " +
               std::to_string(kCdgPacketSize);
    const std::uint64_t fitting = counts.instructions + counts.padding;
    // Of 100 packets, 10 instructions and 40 padding pass, since 50 * 2 reaches 100; with 39
    // padding they fail. Padding alone never passes.
    if (counts.instructions > 0 && fitting * 2 >= counts.packets)
        return {};
    std::string reason;
    if (const char* format = FormatByItsStart(head))
        reason = std::string("it looks like ") + format + ": ";
    if (counts.instructions == 0)
        return reason + "none of its " + std::to_string(counts.packets) +
               " packets holds a CD+G instruction";
    return reason + "only " + std::to_string(fitting) + " of its " +
           std::to_string(counts.packets) + " packets hold a CD+G instruction or padding";
}

} // namespace lyrimo
