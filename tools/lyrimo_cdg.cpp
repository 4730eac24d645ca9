// lyrimo-cdg: looks into `.cdg` files with the player's own decoder.
//
//   lyrimo-cdg render FILE.cdg (--packets N | --at MS) [--scale K] -o OUT.png
//   lyrimo-cdg info FILE.cdg
//
// `render` writes the picture the player's screen holds after N packets, or at song
// position MS by the player's pacing (the pre-roll code), enlarged K times with the
// player's nearest-neighbour scaling. `info` counts packets and instructions.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cdg/cdg_decoder.h"
#include "cdg/cdg_file.h"
#include "cdg/cdg_scaler.h"

using namespace lyrimo;

namespace {

constexpr const char* kUsage =
    "usage: lyrimo-cdg render FILE.cdg (--packets N | --at MS) [--scale K] -o OUT.png\n"
    "       lyrimo-cdg info FILE.cdg\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "lyrimo-cdg: %s\n", message.c_str());
    return 1;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "lyrimo-cdg: %s\n%s", message.c_str(), kUsage);
    return 2;
}

bool ParseNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty())
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool OpenCdg(CdgFile& file, const std::string& path, int& status) {
    std::string error;
    if (file.open(path, error))
        return true;
    status = Fail("cannot open " + path + ": " + error);
    return false;
}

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
    if (haveCount == haveTime)
        return Usage("give either --packets N or --at MS");
    if (scale < 1 || scale > 16)
        return Usage("--scale must be 1 to 16");
    if (packets > UINT32_MAX || timeMs > 24ULL * 3600 * 1000)
        return Usage("position out of range");

    CdgFile file;
    int status = 0;
    if (!OpenCdg(file, input, status))
        return status;
    auto decoder = std::make_unique<CdgDecoder>();
    std::uint64_t consumed = 0;
    if (haveTime) {
        consumed = DecodeUntil(*decoder, file, static_cast<long double>(timeMs));
    } else {
        while (consumed < packets) {
            DecodeNextPacket(*decoder, file);
            ++consumed;
        }
    }
    decoder->UpdateScreen(); // a scroll leaves the picture to be worked out when it is shown
    if (file.trailingBytes() > 0)
        std::fprintf(stderr, "lyrimo-cdg: %s ends with a partial packet of %zu bytes (ignored)\n",
                     input.c_str(), file.trailingBytes());

    const int width = kCdgWidth * int(scale);
    const int height = kCdgHeight * int(scale);
    QImage image(width, height, QImage::Format_RGBX8888);
    ImageView view{reinterpret_cast<std::uint32_t*>(image.bits()), width, height,
                   int(image.bytesPerLine() / 4)};
    ScreenScaler(width, height).Draw(&decoder->CdgScreen[0][0], view);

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
    const int writeErrno = errno;
    if (std::fclose(out) != 0 || !written)
        return Fail("cannot write " + output + ": " +
                    std::strerror(written ? errno : writeErrno));
    std::fprintf(stderr, "lyrimo-cdg: %" PRIu64 " packets decoded\n", consumed);
    return 0;
}

const char* InstructionName(int code) {
    switch (code) {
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

int Info(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return Usage("info takes one file");
    CdgFile file;
    int status = 0;
    if (!OpenCdg(file, args[0], status))
        return status;
    std::uint64_t total = 0;
    std::uint64_t notCdg = 0;
    std::uint64_t unknown = 0;
    std::uint64_t counts[64] = {};
    std::uint8_t packet[kCdgPacketSize];
    while (file.ReadPacket(packet)) {
        ++total;
        if (packet[0] != CdgDecoder::kCommandCdg)
            ++notCdg;
        else if (InstructionName(packet[1]))
            ++counts[packet[1]];
        else
            ++unknown;
    }
    const long double ms = static_cast<long double>(total) / PacketRate;
    std::printf("file: %s\n", args[0].c_str());
    std::printf("packets: %" PRIu64 "\n", total);
    std::printf("duration: %.3Lf s\n", ms / 1000.0L);
    std::printf("not CD+G: %" PRIu64 "\n", notCdg);
    for (int code = 0; code < 64; ++code)
        if (const char* name = InstructionName(code))
            std::printf("%s (%d): %" PRIu64 "\n", name, code, counts[code]);
    std::printf("unknown instruction: %" PRIu64 "\n", unknown);
    if (file.trailingBytes() > 0)
        std::printf("trailing partial packet: %zu bytes (ignored)\n", file.trailingBytes());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage("no command");
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "render")
        return Render(args);
    if (command == "info")
        return Info(args);
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return Usage("unknown command " + command);
}
