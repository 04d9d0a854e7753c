// Starting a program at every log-on of the user: the reminder program
// that a postponed registration installs in the start-up folder, or the
// one an installed kit carries.
//
// POSIX (posix/): the desktop starts what an XDG autostart entry names, so
// a desktop entry "<title>.desktop" is written into the autostart folder
// whose Exec runs the program where it lies (beside the entry for the copy
// the wizard puts there, elsewhere for an installed kit's). Windows
// (win32/): the shell starts every program in the user's Startup folder by
// itself, so a program there needs nothing more; one elsewhere gets the
// value <title> of
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, its path
// in double quotes (REG_SZ).
#pragma once

#include <optional>
#include <string>

namespace velko::logon {

// Makes `program` (a full path) start at every log-on under `title`.
// Returns false, with the reason in `why` when given, when the entry could
// not be written.
bool StartAtLogOn(const std::string& program, const std::string& title, std::string* why = nullptr);

// What is started at log-on under `title` for `program`: the entry's
// command (the Exec value, the Run value), or the program itself where the
// shell starts it without one; nullopt when nothing is.
std::optional<std::string> LogOnCommand(const std::string& program, const std::string& title);

// Undoes StartAtLogOn for `title`: the entry goes, the program stays (on
// Windows a program in the Startup folder is its own entry, and goes).
// Returns false when an entry is there and could not be removed.
bool StopStartingAtLogOn(const std::string& program, const std::string& title);

// The Exec value of a desktop entry that runs `program` without arguments:
// the path in double quotes with '"', '`', '$' and '\' escaped, then the
// entry's string escapes ("\\" for a backslash, "\n", "\t", "\r") and "%%"
// for a percent sign. (The POSIX entry's; plain text.)
std::string DesktopEntryExec(const std::string& program);

// The text of the autostart entry that starts `program` at log-on.
std::string AutostartEntryText(const std::string& program, const std::string& title);

}  // namespace velko::logon
