#pragma once
// The text of Lyrimo's launchers: freedesktop desktop entries. The desktop's launcher
// starts the program in its application folder; the menu's starts it as the installed
// menu entry does (`--from-menu`, which works in ~/Lyrimo), because it has that entry's
// id and takes its place. Both carry the installed entry's description, icon, categories
// and keywords. No widgets.
//
// Values are written by the key-file rules (the escapes \s, \n, \t, \r and \\), and the
// program in Exec is quoted as one argument (a backslash before ", `, $ and \; every %
// doubled), so a folder named with blanks, quotes, $, backquotes, % or line feeds runs
// exactly that program. GLib loads an entry only when the first word of its Exec line,
// taken before "%%" is undone, names a program it finds; a program whose path holds a
// "%" is therefore run through /usr/bin/env. What these rules cannot carry is refused,
// never written wrongly.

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
// that is not empty (plain characters only). Refused also when the path is not absolute
// or holds "=", which an Exec program may not contain.
Written ExecValue(std::string_view program, std::string_view argument = {});

// The desktop's launcher: runs `program` with `folder` (absolute) as its working folder.
// `problem` then names which of the two cannot be written, and why.
Written EntryText(std::string_view program, std::string_view folder);

// The menu's launcher: runs `program` with the option of a start from the menu, in no
// folder of its own, so it starts where the installed menu entry starts Lyrimo.
Written MenuEntryText(std::string_view program);

} // namespace lyrimo::desktop_entry
