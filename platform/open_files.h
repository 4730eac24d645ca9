#pragma once
// The process's limit of open files, raised as far as the system lets it: a desktop
// session starts programs with a soft limit of 1,024 and a far higher hard one, and the
// sound, the songs, the lyrics window and the phone remote's connections all hold files.

namespace lyrimo {

// Raises the soft limit of open files to the hard limit. Returns the soft limit now in
// force (unchanged when raising is refused), or -1 when it cannot be read.
long RaiseOpenFileLimit();

} // namespace lyrimo
