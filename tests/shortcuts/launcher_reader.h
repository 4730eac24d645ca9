#pragma once
// Reading a launcher back the way a desktop does: the key-file escapes first, then the
// Exec line split into arguments by its quoting rules, then "%%" made "%". Anything the
// rules do not allow is an error here, so a launcher that only happens to work fails.

#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lyrimo::test {

// The key-file escapes of a string value: \s \n \t \r \\.
inline std::string UnescapeValue(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\') {
            out += v[i];
            continue;
        }
        if (++i == v.size()) throw std::runtime_error("a lone backslash ends the value");
        switch (v[i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: throw std::runtime_error(std::string("unknown escape \\") + v[i]);
        }
    }
    return out;
}

// The arguments of an (unescaped) Exec value.
inline std::vector<std::string> SplitExec(const std::string& line) {
    const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> args;
    std::string arg;
    bool inArg = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            if (inArg) args.push_back(arg);
            arg.clear();
            inArg = false;
        } else if (c == '"') {
            inArg = true;
            for (++i;; ++i) {
                if (i >= line.size()) throw std::runtime_error("unterminated quote");
                if (line[i] == '"') break;
                if (line[i] == '\\') {
                    if (++i >= line.size() || std::string("\"`$\\").find(line[i]) == std::string::npos)
                        throw std::runtime_error("a backslash before a character that needs none");
                }
                arg += line[i];
            }
        } else if (reserved.find(c) != std::string::npos) {
            throw std::runtime_error(std::string("reserved character outside quotes: ") + c);
        } else {
            arg += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(arg);
    // Field codes come after the quoting: only "%%" (one "%") is allowed here.
    for (std::string& a : args) {
        std::string plain;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == '%') {
                if (i + 1 >= a.size() || a[i + 1] != '%') throw std::runtime_error("a field code in the program path");
                ++i;
            }
            plain += a[i];
        }
        a = plain;
    }
    return args;
}

// The keys of the [Desktop Entry] group, values unescaped; blanks around "=" dropped.
inline std::map<std::string, std::string> ReadLauncher(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::size_t start = 0;
    bool inGroup = false;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inGroup || eq == std::string::npos) throw std::runtime_error("not a key line: " + line);
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::size_t v = eq + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        if (!keys.emplace(key, UnescapeValue(line.substr(v))).second) throw std::runtime_error("key twice: " + key);
    }
    return keys;
}

// What desktop-file-validate says about a file, with its exit status. A missing
// validator is a failure (status 127 and a line saying so), never a pass.
struct Validation {
    int status = 0;
    std::string output;
};
inline Validation Validate(const std::string& path) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
        return {127, "desktop-file-validate is not installed (Debian package desktop-file-utils)\n"};
    const std::string out = path + ".validation";
    const std::string command = "desktop-file-validate '" + path + "' >'" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    return {WEXITSTATUS(status), ReadFile(out)};
}

} // namespace lyrimo::test
