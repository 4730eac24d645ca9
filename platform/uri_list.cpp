// Reading the file managers' clipboard file lists into local paths.

#include "platform/uri_list.h"

namespace lyrimo {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Changes only A to Z, whatever the locale; other bytes pass through as they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The value 0 to 15 of a hex digit in either case, or -1 for any other character.
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The scheme of a URI ("file", "http"), or empty when the text does not start with one.
std::string_view Scheme(std::string_view uri) {
    if (uri.empty() || !IsAlpha(uri[0])) return {};
    for (std::size_t i = 1; i < uri.size(); ++i) {
        const char c = uri[i];
        if (c == ':') return uri.substr(0, i);
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return {};
    }
    return {};
}

// The carriage return has to go too: ReadLines splits at the line feed only, so a CR LF list
// leaves one at the end of each line.
std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// Each line that is not passed over ends up in either `paths` or `skipped`, added after what `out`
// already holds. Even an empty text marks `out` as a file list.
void ReadLines(std::string_view text, bool skipComments, bool skipFirstLine, CopiedFiles& out) {
    out.isFileList = true;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the same
        // text and the loop would never end.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Noted before the blank-line test, so a blank first line uses up the first place; a
        // "copy" after it is then read as an item and skipped as "not a URI".
        const bool wasFirst = first;
        first = false;
        if (line.empty()) continue;
        if (skipComments && line.front() == '#') continue;
        if (skipFirstLine && wasFirst && (line == "copy" || line == "cut")) continue;
        std::string reason;
        if (auto path = LocalPathFromUri(line, reason)) out.paths.push_back(std::move(*path));
        else out.skipped.push_back({std::string(line), reason});
    }
}

} // namespace

// The checks run on the text still escaped and decoding comes last, so a "%23" in a name is not
// taken for the start of a fragment. `reason` is written only on failure.
std::optional<std::string> LocalPathFromUri(std::string_view uri, std::string& reason) {
    const std::string_view scheme = Scheme(uri);
    if (scheme.empty()) {
        reason = "not a URI";
        return std::nullopt;
    }
    if (!EqualsIgnoringCase(scheme, "file")) {
        reason = "not a local file (" + std::string(scheme) + ")";
        return std::nullopt;
    }
    std::string_view rest = uri.substr(scheme.size() + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !EqualsIgnoringCase(host, "localhost")) {
            reason = "a file on another computer (" + std::string(host) + ")";
            return std::nullopt;
        }
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/') {
        reason = "no full path";
        return std::nullopt;
    }
    // A file manager writes "#" in a name as "%23"; a bare one starts a fragment, which
    // no file has.
    if (rest.find('#') != std::string_view::npos) {
        reason = "a fragment (#) in a file URI";
        return std::nullopt;
    }
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        // Both digits must lie inside the text, so a "%4" at the end counts as broken. "%20" gives
        // 2 * 16 + 0 = 32, a space.
        const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(rest[i + 2]) : -1;
        if (low < 0) {
            reason = "a broken %-escape";
            return std::nullopt;
        }
        // A NUL would cut the path short wherever it is passed on as a C string.
        if (high == 0 && low == 0) {
            reason = "a NUL byte in the name";
            return std::nullopt;
        }
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return path;
}

void ReadUriList(std::string_view text, CopiedFiles& out) { ReadLines(text, true, false, out); }

void ReadGnomeCopiedFiles(std::string_view text, CopiedFiles& out) { ReadLines(text, false, true, out); }

} // namespace lyrimo
