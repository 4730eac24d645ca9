#pragma once
// Whether a file's bytes are a CD+G stream and, when they are not, what they look like.
// lyrimo-cdg refuses anything else instead of "decoding" a zip or an MP3 packet by packet.
//
// The rule: a file is a CD+G stream when it does not start like one of the formats below
// (a zip archive, an ID3-tagged MP3, a RIFF or Ogg or FLAC file, a PNG or JPEG picture, a
// PDF), at least one of its whole packets holds a CD+G instruction (command 9 with an
// instruction the decoder knows), and at least half of them hold a CD+G instruction or are
// padding (command 0, what a disc carries between pictures). Real files with some damaged
// packets pass; random bytes hold about one such packet in 32. A partial packet at the end
// is left out, as the player leaves it out.

#include <cstdint>
#include <string>
#include <string_view>

#include "cdg/cdg_decoder.h"

namespace lyrimo {

// The name of a CD+G instruction (command 9) the decoder carries out, or null.
const char* CdgInstructionName(int instruction);

// Counts of a stream's whole packets, each masked to its six bits as the file reader
// hands them out.
struct CdgStreamCounts {
    std::uint64_t packets = 0;
    std::uint64_t instructions = 0; // command 9 with a known instruction
    std::uint64_t padding = 0;      // command 0
    void Add(const std::uint8_t packet[kCdgPacketSize]);
};

// What a file's first bytes say it is ("a zip archive", "an MP3", "text"), or null when
// they say nothing.
const char* FormatByItsStart(std::string_view head);

// Empty when a file of `size` bytes starting with `head` (its first few KB) and holding
// the packets `counts` is a CD+G stream; otherwise the reason, words that follow
// "FILE is not a CD+G file".
std::string WhyNotCdg(std::string_view head, std::uint64_t size, const CdgStreamCounts& counts);

} // namespace lyrimo
