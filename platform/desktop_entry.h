#pragma once
// The text of Lyrimo's launchers: freedesktop desktop entries. Both launchers, the
// desktop's and the menu's, start the program in the application folder of the first
// run, which they name on its command line (--folder=FOLDER) rather than as the entry's
// working folder (Path): a desktop refuses to launch an entry whose working folder is
// gone, while Lyrimo makes its folder again. The menu's launcher has the installed
// entry's id and takes its place, so it must never fail to start. Both carry the
// installed entry's description, icon, categories and keywords. No widgets.
//
// Values are written by the key-file rules (the escapes \s, \n, \t, \r and \\), and the
// program and its argument in Exec are each quoted as one argument (a backslash before
// ", `, $ and \; every % doubled), so a folder named with blanks, quotes, $, backquotes,
// % or line feeds runs exactly that program in exactly that folder. GLib loads an entry
// only when the first word of its Exec line, taken before "%%" is undone, names a program
// it finds; a program whose path holds a "%" is therefore run through /usr/bin/env. What
// these rules cannot carry is refused, never written wrongly.

#include <cstddef>
#include <string>
#include <string_view>

namespace lyrimo::desktop_entry {

// The launcher's file name, the same in every folder (and the installed package's id).
inline constexpr std::string_view kFileName = "Lyrimo.desktop";

// The longest path a launcher may have: the path buffers held 260 characters with
// their terminating zero.
inline constexpr std::size_t kMaxPath = 259;

struct Written {
    bool ok = false;
    std::string text;    // the value or the entry, when ok
    std::string problem; // why it cannot be written, when not ok ("it holds a control character")
};

// A string value: blanks at either end as \s, line feeds, tabs, carriage returns and
// backslashes escaped. Refused when not UTF-8 or holding any other control character.
Written StringValue(std::string_view value);

// The Exec value that runs `program` (an absolute path) with `argument` after it when
// that is not empty. Refused when either cannot be a string value, and also when the
// path is not absolute or holds "=", which an Exec program may not contain.
Written ExecValue(std::string_view program, std::string_view argument = {});

// A launcher, the desktop's or the menu's: runs `program` with the option that makes it
// work in `folder` (absolute), in no working folder of its own. `problem` then names
// which of the two cannot be written, and why.
Written EntryText(std::string_view program, std::string_view folder);

} // namespace lyrimo::desktop_entry
