#pragma once
// The folder Lyrimo works in, chosen once at start, before the window exists.
//
// Lyrimo keeps its lists, sets and recordings in the folder that is current when it
// starts. A terminal start works in the terminal's folder, as always. A start from the
// desktop's application menu passes --from-menu (the installed desktop entry's Exec
// line does); menus start programs in the home folder, which must not fill up with
// Lyrimo's files, so that start works in ~/Lyrimo instead, made when missing. The
// environment variable LYRIMO_HOME, when set and not empty, names the folder for both
// kinds of start (made when missing too). The launchers a first run writes name their
// folder on the command line, --folder=FOLDER, which comes before all of these: they
// start Lyrimo in the folder of that first run, made again when it was deleted since.

#include <optional>
#include <string>

namespace lyrimo {

// The command-line option of a start from the application menu.
inline constexpr const char* kFromMenuOption = "--from-menu";

// The command-line option naming the folder, written as one argument: "--folder=FOLDER".
inline constexpr const char* kFolderOption = "--folder=";

// True when the command line holds kFromMenuOption.
bool StartedFromMenu(int argc, const char* const* argv);

// The folder the last kFolderOption on the command line names (empty when it names
// none), or nothing when there is no such option.
std::optional<std::string> FolderOnCommandLine(int argc, const char* const* argv);

// The folder to work in: `folderOption` when it is given and not empty; else
// `lyrimoHome` when it is set and not empty; for a menu start `home` + "/Lyrimo" (empty
// when there is no home folder to put it in); otherwise empty, which means the current
// folder. Null pointers stand for unset variables.
std::string ChooseStartFolder(const std::optional<std::string>& folderOption, bool fromMenu,
                              const char* lyrimoHome, const char* home);

// Makes `folder` (with its missing parents) and the current folder. Nothing to do for
// an empty `folder`. On failure returns false with the reason in `error`.
bool EnterStartFolder(const std::string& folder, std::string& error);

} // namespace lyrimo
