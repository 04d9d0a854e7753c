// The per-user folders of the kit, after the XDG base-directory variables
// (on Windows: the known folders, see below).
//
// An XDG variable that is unset, empty or not an absolute path falls back to
// its default below the home folder, as the XDG rules say; tests point the
// variables at a temporary tree. The home folder is $HOME when that is an
// absolute path, else the one the password database gives the user (when
// it exists); without either there are no per-user folders, and a program
// that needs them refuses to run (PerUserFoldersMissing). Plain C++ over
// POSIX, so the byte-format code, the tools and the reminder program can
// use it without Qt.
//
// On Windows the folders are the user's known folders: the roaming
// application data folder is both ConfigHome and DataHome (the data file
// and the settings roam with the user), the Startup folder is the start-up
// folder, and the user's profile folder is the home folder. Paths there
// are UTF-8: a known folder as the system gives it, the kit's names below
// it joined with '/' as on POSIX (Windows takes either as a separator).
#pragma once

#include <string>

namespace velko::shell {

// The user's home folder as above; "" when there is none.
std::string HomeFolder();

// The base folders of the XDG rules, not created: $XDG_CONFIG_HOME
// (~/.config) and $XDG_DATA_HOME (~/.local/share); "" when the variable is
// unusable and there is no home folder.
std::string ConfigHome();
std::string DataHome();

// The machine-wide configuration folder, not created: /etc/xdg on POSIX,
// the common application data folder (C:\ProgramData) on Windows; "" when
// the system does not say.
std::string MachineConfigHome();

// The user's documents folder, where a file the user is to keep or send is
// offered first: XDG_DOCUMENTS_DIR as $XDG_CONFIG_HOME/user-dirs.dirs gives
// it (the file the desktop's xdg-user-dirs keeps; its value "$HOME/..." or
// an absolute path, in double quotes), else as the environment gives it (an
// absolute path), else the home folder. A value that names no existing
// folder is passed over. Not created; "" when there is no home folder. On
// Windows the user's Documents known folder.
std::string DocumentsFolder();

// The message a program shows and then ends with when the per-user folders
// it keeps its files in cannot be known; "" when they can.
std::string PerUserFoldersMissing();

// The per-user data folder of the kit ($XDG_DATA_HOME/Ravencroft, by default
// ~/.local/share/Ravencroft), created when missing. Holds "Wrenhollow.dat".
// Returns the path even when it could not be created; "" when DataHome() is.
std::string DataFolder();

// The per-user configuration folder of a company ($XDG_CONFIG_HOME/<company>,
// by default ~/.config/<company>), created when missing. Holds the per-user
// store. Returns the path even when it could not be created; "" when
// ConfigHome() is.
std::string ConfigFolder(const std::string& company = "Ravencroft");

// The start-up folder: $XDG_CONFIG_HOME/autostart (~/.config/autostart),
// created when missing. Returns the path even when it could not be created;
// "" when ConfigHome() is.
std::string AutostartFolder();

// The full path of the running program; empty when the system does not say.
std::string ProgramPath();

// Creates `path` and its missing parents (mode 0700). Returns false when the
// folder does not exist afterwards.
bool MakeFolders(const std::string& path);

}  // namespace velko::shell
