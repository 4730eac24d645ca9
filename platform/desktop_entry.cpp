// Desktop entry text and its quoting.

#include "platform/desktop_entry.h"

#include "platform/start_folder.h"

namespace lyrimo::desktop_entry {
namespace {

// The length of the UTF-8 sequence starting at s[i], or 0 when none starts there
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned min = 0;
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0) n = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
    else return 0;
    if (i + n > s.size()) return 0;
    unsigned v = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (byte(i + k) & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    return n;
}

// Why `value` cannot be a string value at all; empty when it can.
std::string Unwritable(std::string_view value) {
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t n = Utf8Length(value, i);
        if (n == 0) return "it holds bytes that are not UTF-8 text";
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F)
            return "it holds a control character";
        i += n;
    }
    return {};
}

// The key-file escapes, applied last: a reader undoes them before anything else.
std::string Escaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case ' ':
            // A reader drops blanks around "=" and at the end of a line.
            out += (i == 0 || i + 1 == value.size()) ? "\\s" : " ";
            break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

Written StringValue(std::string_view value) {
    if (std::string problem = Unwritable(value); !problem.empty()) return {false, {}, problem};
    return {true, Escaped(value), {}};
}

namespace {

// One quoted argument of an Exec line; % stands for itself only when doubled.
std::string Quoted(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    return quoted + '"';
}

} // namespace

Written ExecValue(std::string_view program, std::string_view argument) {
    if (program.empty() || program.front() != '/') return {false, {}, "it is not a full path"};
    if (std::string problem = Unwritable(program); !problem.empty()) return {false, {}, problem};
    if (program.find('=') != std::string_view::npos) return {false, {}, "it holds an equals sign"};
    if (std::string problem = Unwritable(argument); !problem.empty()) return {false, {}, problem};
    std::string line = Quoted(program);
    // GLib looks the first word up before it undoes "%%", finds no such program and
    // drops the whole entry; env takes the path as an argument, where "%%" is undone.
    if (program.find('%') != std::string_view::npos) line = "/usr/bin/env " + line;
    if (!argument.empty()) line += " " + Quoted(argument);
    return {true, Escaped(line), {}};
}

namespace {

// The keys the launchers share with the installed menu entry (packaging/Lyrimo.desktop),
// so they are described, found and shown as it is.
constexpr std::string_view kSharedKeys = "[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Lyrimo\n"
                                         "GenericName=Karaoke Player\n"
                                         "Comment=Play MP3+CDG karaoke songs with their lyrics, from sets\n"
                                         "Icon=lyrimo\n"
                                         "Terminal=false\n"
                                         "Categories=AudioVideo;Audio;Player;\n"
                                         "Keywords=karaoke;CD+G;CDG;lyrics;singing;\n";

std::string ProgramProblem(const Written& exec) {
    return "the program's path cannot be written in a desktop entry (" + exec.problem + ")";
}

} // namespace

Written EntryText(std::string_view program, std::string_view folder) {
    const Written programOnly = ExecValue(program);
    if (!programOnly.ok) return {false, {}, ProgramProblem(programOnly)};
    std::string problem = Unwritable(folder);
    if (problem.empty() && (folder.empty() || folder.front() != '/')) problem = "it is not a full path";
    if (!problem.empty())
        return {false, {}, "the application folder cannot be written in a desktop entry (" + problem + ")"};
    const Written exec = ExecValue(program, kFolderOption + std::string(folder));
    return {true, std::string(kSharedKeys) + "Exec=" + exec.text + "\n", {}};
}

} // namespace lyrimo::desktop_entry
