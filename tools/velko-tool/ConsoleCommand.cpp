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
#include <vector>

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

class ConsoleCommand : public velko::tool::Command {
 public:
  void Define(CLI::App& app) override {
    app.require_subcommand(1, 1);
    app.add_option("--console-store", path_,
                   "the console's own store (default console.sqlite in the kit's data folder)")
        ->type_name("FILE");
    CLI::App* user = app.add_subcommand("user", "the console's users");
    user->require_subcommand(1, 1);
    const CLI::Validator role(
        [](std::string& word) {
          Role parsed = Role::kViewer;
          return velko::console::ParseRole(word, &parsed) ? std::string()
                                                          : "a role is viewer or editor";
        },
        "viewer|editor");
    add_ = user->add_subcommand("add", "a new user, whose password comes on standard input");
    add_->add_option("NAME", name_, "the user's name")->required();
    add_->add_option("--role", roleName_, "what the user may do (default viewer)")
        ->type_name("ROLE")
        ->check(role);
    remove_ = user->add_subcommand("remove", "remove a user and end their sessions");
    remove_->add_option("NAME", name_, "the user's name")->required();
    password_ = user->add_subcommand(
        "password", "a new password from standard input; ends the user's sessions");
    password_->add_option("NAME", name_, "the user's name")->required();
    role_ = user->add_subcommand("role", "a new role; ends the user's sessions");
    role_->add_option("NAME", name_, "the user's name")->required();
    role_->add_option("ROLE", roleName_, "viewer or editor")->required()->check(role);
    list_ = user->add_subcommand("list", "every user and their role");
    user->fallthrough();
    user->set_help_flag("-h,--help", "show this help");
    for (CLI::App* sub : {add_, remove_, password_, role_, list_}) {
      sub->fallthrough();
      sub->set_help_flag("-h,--help", "show this help");
    }
  }

  int Run(std::ostream& out, std::ostream& err) override;

 private:
  // The one of add, remove, password, role and list given.
  std::string Action() const {
    for (const CLI::App* sub : {add_, remove_, password_, role_, list_}) {
      if (sub->parsed()) return sub->get_name();
    }
    return {};
  }

  std::string path_;
  std::string name_;
  std::string roleName_ = "viewer";
  CLI::App* add_ = nullptr;
  CLI::App* remove_ = nullptr;
  CLI::App* password_ = nullptr;
  CLI::App* role_ = nullptr;
  CLI::App* list_ = nullptr;
};

int ConsoleCommand::Run(std::ostream& out, std::ostream& err) {
  const std::string action = Action();
  if (action.empty()) return velko::tool::UsageError("console", err);
  Role role = Role::kViewer;
  if (!velko::console::ParseRole(roleName_, &role)) return velko::tool::UsageError("console", err);
  const std::string& name = name_;
  if (action != "list" && !velko::console::IsUserName(name)) {
    err << "velko-tool console: a user name is 1 to 64 letters, digits, '.', '_' or '-'\n";
    return velko::tool::kExitUsage;
  }
  if (!velko::console::InitAccess()) {
    err << "velko-tool console: libsodium cannot start\n";
    return velko::tool::kExitFailure;
  }
  std::string path = path_;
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

VELKO_TOOL_COMMAND(ConsoleCommand, "console",
                   "[--console-store FILE] user add NAME [--role viewer|editor]|remove NAME|"
                   "password NAME|role NAME viewer|editor|list",
                   "the web console's users (a password on standard input)");
