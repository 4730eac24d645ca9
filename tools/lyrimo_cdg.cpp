// lyrimo-cdg: looks into `.cdg` files with the player's own decoder.
//
//   lyrimo-cdg render FILE.cdg (--packets N | --at MS) [--scale K] -o OUT.png
//   lyrimo-cdg info FILE.cdg
//
// `render` writes the picture the player's screen holds after N packets, or at song
// position MS by the player's pacing (the pre-roll code), enlarged K times with the
// player's nearest-neighbour scaling. `info` counts packets and instructions. Both refuse a
// file that is not a CD+G stream.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cdg/cdg_decoder.h"
#include "cdg/cdg_file.h"
#include "cdg/cdg_scaler.h"
#include "cdg/cdg_stream_check.h"

using namespace lyrimo;

namespace {

constexpr const char* kUsage =
    "usage: lyrimo-cdg render FILE.cdg (--packets N | --at MS) [--scale K] -o OUT.png\n"
    "       lyrimo-cdg info FILE.cdg\n";

// Reports a failure met while working and returns exit status 1, so callers can write "return
// Fail(...)"; a wrong command line goes through Usage instead and ends with 2.
int Fail(const std::string& message) {
    std::fprintf(stderr, "lyrimo-cdg: %s\n", message.c_str());
    return 1;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "lyrimo-cdg: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Takes digits only: from_chars skips no blanks and, for an unsigned type, accepts no sign. The
// end pointer must reach the end of the text, so "12x" is refused, and a number too big for 64
// bits fails through ec.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty())
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// On failure the message is already printed and `status` holds the exit status for the caller to
// return; on success `status` is left alone.
bool OpenCdg(CdgFile& file, const std::string& path, int& status) {
    std::string error;
    std::error_code ec;
    // The error_code overload does not throw. A path that cannot be examined counts as no
    // directory here, so file.open gets to report the reason.
    if (std::filesystem::is_directory(path, ec))
        error = std::strerror(EISDIR); // it opens, and then reads as nothing at all
    else if (file.open(path, error))
        return true;
    status = Fail("cannot open " + path + ": " + error);
    return false;
}

// A whole pass over a file's packets.
struct Scan {
    CdgStreamCounts counts;
    std::uint64_t notCdg = 0;  // command other than 9
    std::uint64_t unknown = 0; // command 9, an instruction the decoder does not know
    // Indexed by the instruction byte itself, so each code that CdgInstructionName names must be
    // below 64.
    std::uint64_t instructions[64] = {};
    std::size_t trailingBytes = 0;
};

// Reads `path` through and refuses it, with a message saying why, when it is not a CD+G
// stream (cdg/cdg_stream_check.h has the rule).
bool ScanCdg(const std::string& path, Scan& scan, int& status) {
    CdgFile file;
    if (!OpenCdg(file, path, status))
        return false;
    std::uint8_t packet[kCdgPacketSize];
    while (file.ReadPacket(packet)) {
        scan.counts.Add(packet);
        // The command is tested first, so the instruction byte is looked up only in CD+G packets.
        // Each packet lands in exactly one of the three tallies.
        if (packet[0] != CdgDecoder::kCommandCdg)
            ++scan.notCdg;
        else if (CdgInstructionName(packet[1]))
            ++scan.instructions[packet[1]];
        else
            ++scan.unknown;
    }
    scan.trailingBytes = file.trailingBytes();
    char head[4096];
    std::size_t headSize = 0;
    // The check also wants the first bytes of the file as they stand, read here apart from
    // CdgFile. If this open fails, headSize stays 0 and the check gets an empty head.
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        headSize = std::fread(head, 1, sizeof head, in);
        std::fclose(in);
    }
    // The file's size is put together from what was read: with packets of 24 bytes, 300 packets
    // and 10 bytes over make 7210. An empty answer means the file is accepted.
    const std::string why =
        WhyNotCdg(std::string_view(head, headSize),
                  scan.counts.packets * kCdgPacketSize + scan.trailingBytes, scan.counts);
    if (why.empty())
        return true;
    status = Fail(path + " is not a CD+G file: " + why);
    return false;
}

// Works in stages: the whole command line is checked, ScanCdg reads the file through, a second
// pass decodes up to the position, and the screen is scaled and encoded. The output file is opened
// only after all that has succeeded.
int Render(const std::vector<std::string>& args) {
    std::string input;
    std::string output;
    bool haveCount = false;
    bool haveTime = false;
    std::uint64_t packets = 0;
    std::uint64_t timeMs = 0;
    std::uint64_t scale = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--packets" || arg == "--at" || arg == "--scale" || arg == "-o") {
            if (!hasValue)
                return Usage(arg + " needs a value");
            // The step forward uses up the value, so the loop does not see it as an argument of
            // its own, even when it starts with a dash. An option given twice keeps its last
            // value.
            const std::string& value = args[++i];
            if (arg == "-o") {
                output = value;
                continue;
            }
            std::uint64_t number = 0;
            if (!ParseNumber(value, number))
                return Usage("not a whole number for " + arg + ": " + value);
            if (arg == "--packets") {
                packets = number;
                haveCount = true;
            } else if (arg == "--at") {
                timeMs = number;
                haveTime = true;
            } else {
                scale = number;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            return Usage("more than one input file");
        }
    }
    if (input.empty())
        return Usage("no input file");
    if (output.empty())
        return Usage("no output file (-o OUT.png)");
    // Equal flags mean that both were given or neither was.
    if (haveCount == haveTime)
        return Usage("give either --packets N or --at MS");
    if (scale < 1 || scale > 16)
        return Usage("--scale must be 1 to 16");
    // The position that was not given is still 0 and passes, so one test serves both. The limit
    // for --at is 86,400,000 ms, one day.
    if (packets > UINT32_MAX || timeMs > 24ULL * 3600 * 1000)
        return Usage("position out of range");

    Scan scan;
    int status = 0;
    if (!ScanCdg(input, scan, status))
        return status;
    // Opened afresh, since the scan used a CdgFile of its own; decoding thus starts at the first
    // packet.
    CdgFile file;
    if (!OpenCdg(file, input, status))
        return status;
    auto decoder = std::make_unique<CdgDecoder>();
    // Packets asked for (or due at the position); past the end of the file there are none.
    std::uint64_t wanted = packets;
    if (haveTime) {
        wanted = DecodeUntil(*decoder, file, static_cast<long double>(timeMs));
    } else {
        for (std::uint64_t i = 0; i < packets && file.isOpen(); ++i)
            DecodeNextPacket(*decoder, file);
    }
    // Asking for 500 packets of a file with 300 gives 300 here, and the closing message then names
    // both numbers.
    const std::uint64_t decoded = std::min(wanted, scan.counts.packets);
    decoder->UpdateScreen(); // a scroll leaves the picture to be worked out when it is shown
    if (scan.trailingBytes > 0 && wanted > scan.counts.packets)
        std::fprintf(stderr, "lyrimo-cdg: %s ends with a partial packet of %zu bytes (ignored)\n",
                     input.c_str(), scan.trailingBytes);

    const int width = kCdgWidth * int(scale);
    const int height = kCdgHeight * int(scale);
    // This format has four bytes a pixel, which is why the view's row stride is bytesPerLine() /
    // 4. The view points into the image's own pixels, so the image must outlive the drawing.
    QImage image(width, height, QImage::Format_RGBX8888);
    ImageView view{reinterpret_cast<std::uint32_t*>(image.bits()), width, height,
                   int(image.bytesPerLine() / 4)};
    ScreenScaler(width, height).Draw(&decoder->CdgScreen[0][0], view);

    // Encoded in memory first, so a failure to encode leaves an existing output file untouched.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return Fail("cannot encode the picture as PNG");
    std::FILE* out = std::fopen(output.c_str(), "wb");
    if (!out)
        return Fail("cannot write " + output + ": " + std::strerror(errno));
    const bool written = std::fwrite(png.constData(), 1, std::size_t(png.size()), out) ==
                         std::size_t(png.size());
    // Kept before fclose, which may change errno. The close is tested as well because buffered
    // bytes may reach the disk only then, and it runs even after a short write.
    const int writeErrno = errno;
    if (std::fclose(out) != 0 || !written)
        return Fail("cannot write " + output + ": " +
                    std::strerror(written ? errno : writeErrno));
    if (decoded < wanted)
        std::fprintf(stderr,
                     "lyrimo-cdg: %" PRIu64 " packets decoded: the file ends there (%" PRIu64
                     " %s)\n",
                     decoded, wanted, haveTime ? "due at that position" : "asked for");
    else
        std::fprintf(stderr, "lyrimo-cdg: %" PRIu64 " packets decoded\n", decoded);
    return 0;
}

int Info(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return Usage("info takes one file");
    Scan scan;
    int status = 0;
    if (!ScanCdg(args[0], scan, status))
        return status;
    const std::uint64_t total = scan.counts.packets;
    // PacketRate is in packets per millisecond. At CD+G's 300 packets a second, 9000 packets give
    // 30000 ms, printed as 30.000 s.
    const long double ms = static_cast<long double>(total) / PacketRate;
    std::printf("file: %s\n", args[0].c_str());
    std::printf("packets: %" PRIu64 "\n", total);
    std::printf("duration: %.3Lf s\n", ms / 1000.0L);
    std::printf("not CD+G: %" PRIu64 "\n", scan.notCdg);
    // Codes without a name are passed over; a named instruction is listed even when its count is
    // 0.
    for (int code = 0; code < 64; ++code)
        if (const char* name = CdgInstructionName(code))
            std::printf("%s (%d): %" PRIu64 "\n", name, code, scan.instructions[code]);
    std::printf("unknown instruction: %" PRIu64 "\n", scan.unknown);
    if (scan.trailingBytes > 0)
        std::printf("trailing partial packet: %zu bytes (ignored)\n", scan.trailingBytes);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage("no command");
    const std::string command = argv[1];
    // With a command alone both ends of the range meet and the list is empty; the argc test above
    // must come first.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "render")
        return Render(args);
    if (command == "info")
        return Info(args);
    // Help that was asked for goes to standard output with status 0, unlike the usage text after a
    // mistake.
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return Usage("unknown command " + command);
}
