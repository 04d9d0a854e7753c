// The desktop shell: opening addresses, the per-user folders, starting
// programs. Stands in for the Windows shell calls of the kit.
//
// Every folder follows the XDG base-directory variables, so tests point them
// at a temporary folder. The folder functions (DataFolder, AutostartFolder,
// ProgramPath, ...) live in platform/files, which code without Qt links alone.
#pragma once

#include <string>

#include "platform/files/Folders.h"

namespace velko::shell {

// Opens `address` (a web address or a file) with the desktop's default
// handler (a handler registered with QDesktopServices first; the desktop
// needs a QGuiApplication). Returns true when the handler was
// started; false for an empty or unusable address or when no handler runs.
bool OpenAddress(const std::string& address);

// Starts `path` as a program without a shell and without arguments; the
// whole text is the program path (blanks included). The program inherits
// the environment and the current folder but no open files beyond the
// standard three. Does not wait; the finished program is reaped in the
// background, so it never lingers as a zombie. Returns true when the
// process was created (false for an empty path or one that cannot run).
bool StartProgram(const std::string& path);

}  // namespace velko::shell
