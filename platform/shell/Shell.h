// The desktop shell: opening addresses, the per-user folders, starting
// programs. Stands in for the Windows shell calls of the kit.
//
// Every folder follows the XDG base-directory variables, so tests point them
// at a temporary folder.
#pragma once

#include <string>

namespace velko::shell {

// Opens `address` (a web address or a file) with the desktop's default
// handler. Returns true when the handler was started.
bool OpenAddress(const std::string& address);

// The per-user data folder of the kit ($XDG_DATA_HOME/Ravencroft, by default
// ~/.local/share/Ravencroft), created when missing. Holds "Wrenhollow.dat".
std::string DataFolder();

// The start-up folder: $XDG_CONFIG_HOME/autostart (~/.config/autostart).
std::string AutostartFolder();

// The full path of the running program.
std::string ProgramPath();

// Starts `path` as a program without a shell and without arguments; the
// whole text is the program path (blanks included). Does not wait.
// Returns true when the process was created.
bool StartProgram(const std::string& path);

}  // namespace velko::shell
