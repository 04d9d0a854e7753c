// velko-tool console user add|remove|password|role: the users of the web
// console (velko-console), in its own store. A password is read from
// standard input, never from the command line (every user can read the
// process list): typed twice without echo at a terminal, or one line from
// a pipe.
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <ostream>
#include <string>

#include "console/Access.h"
#include "console/ConsoleStore.h"
#include "console/Console.h"
#include "tools/velko-tool/Command.h"

namespace {

using velko::console::Role;

// One line of standard input, its line end dropped; false at its end.
bool ReadLine(std::string* line) {
  line->clear();
  if (!std::getline(std::cin, *line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// The new password: at a terminal asked twice without echo.
bool ReadPassword(const std::string& user, std::string* password, std::ostream& err) {
  if (!::isatty(STDIN_FILENO)) {
    if (!ReadLine(password)) {
      err << "velko-tool console: no password on standard input\n";
      return false;
    }
    return true;
  }
  termios saved{};
  ::tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string again;
  err << "New password for " << user << ": " << std::flush;
  const bool first = ReadLine(password);
  err << "\nThe same again: " << std::flush;
  const bool second = first && ReadLine(&again);
  err << "\n";
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!second || again != *password) {
    err << "velko-tool console: the two passwords differ; nothing changed\n";
    return false;
  }
  return true;
}

int RunConsole(const velko::tool::Args& args, std::ostream& out, std::ostream& err) {
  std::string path;
  std::vector<std::string> words;
  std::string roleName = "viewer";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--console-store" || args[i] == "--role") && i + 1 < args.size()) {
      (args[i] == "--role" ? roleName : path) = args[i + 1];
      ++i;
    } else {
      words.push_back(args[i]);
    }
  }
  Role role = Role::kViewer;
  const bool usage =
      words.size() < 2 || words[0] != "user" ||
      !((words[1] == "list" && words.size() == 2) ||
        ((words[1] == "add" || words[1] == "remove" || words[1] == "password") &&
         words.size() == 3) ||
        (words[1] == "role" && words.size() == 4)) ||
      !velko::console::ParseRole(words[1] == "role" ? words.back() : roleName, &role);
  if (usage) return velko::tool::UsageError("console", err);
  const std::string& action = words[1];
  const std::string name = words.size() > 2 ? words[2] : "";
  if (action != "list" && !velko::console::IsUserName(name)) {
    err << "velko-tool console: a user name is 1 to 64 letters, digits, '.', '_' or '-'\n";
    return velko::tool::kExitUsage;
  }
  if (!velko::console::InitAccess()) {
    err << "velko-tool console: libsodium cannot start\n";
    return velko::tool::kExitFailure;
  }
  if (path.empty()) path = velko::console::DefaultConsoleStorePath();
  if (path.empty()) {
    err << "velko-tool console: there is no home folder: name the store with --console-store\n";
    return velko::tool::kExitFailure;
  }
  std::string error;
  auto store = velko::console::ConsoleStore::Open(path, &error);
  if (!store) {
    err << "velko-tool console: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  std::string hash;
  if (action == "add" || action == "password") {
    std::string password;
    if (!ReadPassword(name, &password, err)) return velko::tool::kExitFailure;
    hash = velko::console::HashPassword(password, &error);
    if (hash.empty()) {
      err << "velko-tool console: " << error << "; nothing changed\n";
      return velko::tool::kExitFailure;
    }
  }
  bool done = false;
  if (action == "list") {
    std::vector<velko::console::User> users;
    done = store->Users(&users, &error);
    for (const auto& u : users) out << u.name << "  " << velko::console::RoleName(u.role) << "\n";
  } else if (action == "add") {
    done = store->AddUser({name, hash, role}, &error);
  } else if (action == "remove") {
    done = store->RemoveUser(name, &error);
  } else if (action == "password") {
    done = store->SetPassword(name, hash, &error);
  } else {
    done = store->SetRole(name, role, &error);
  }
  if (!done) {
    err << "velko-tool console: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  if (action != "list") out << "user " << name << ": " << action << " done\n";
  return velko::tool::kExitOk;
}

}  // namespace

VELKO_TOOL_COMMAND("console",
                   "console user add NAME [--role viewer|editor]|remove NAME|password NAME|role "
                   "NAME viewer|editor|list  the web console's users (--console-store FILE picks "
                   "its store; a password comes on standard input, asked twice at a terminal; a "
                   "new password or role ends the user's sessions)",
                   RunConsole);
