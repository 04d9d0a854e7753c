// velko-tool: inspector for packets, the data file, stored reminders, reply
// scripts, the registrations the service stored, the settings, printed
// pages and the web console's users.
// Commands register themselves (see Command.h); CLI11 reads the command
// line: which command, and each command's own words and --help.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/Files.h"
#include "product/ProgramInfo.h"
#include "tools/velko-tool/Command.h"

namespace {

using velko::tool::CommandInfo;

// The overview: what --help, -h and "help" print, and bad use (on standard
// error). A command's line is "synopsis  description", the descriptions
// lined up.
std::string Overview() {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CommandInfo& command : velko::tool::Commands())
    rows.emplace_back(command.Synopsis(), command.description);
  rows.emplace_back("help [COMMAND|--all]", "this text, a command's own help, or all of them");
  // Descriptions line up after the synopses; a long synopsis has its
  // description on the next line.
  constexpr std::size_t kColumn = 28;
  std::string text =
      "Usage: velko-tool COMMAND [ARGS...]\n"
      "  or:  velko-tool COMMAND --help\n"
      "  or:  velko-tool --help | --version\n"
      "The registration kit's inspector: packets, the saved registration data, the\n"
      "stored reminders, reply scripts, the registrations the service stored, the\n"
      "deployment settings, printed pages and the web console's users.\n"
      "\n"
      "Commands:\n";
  for (const auto& [synopsis, description] : rows) {
    text += "  " + synopsis;
    text += synopsis.size() + 4 <= kColumn ? std::string(kColumn - 2 - synopsis.size(), ' ')
                                           : "\n" + std::string(kColumn, ' ');
    // Words wrapped at 79 columns.
    std::size_t column = kColumn;
    std::size_t start = 0;
    while (start < description.size()) {
      std::size_t end = description.find(' ', start);
      if (end == std::string::npos) end = description.size();
      const std::string word = description.substr(start, end - start);
      if (column > kColumn && column + 1 + word.size() > 79) {
        text += "\n" + std::string(kColumn, ' ');
        column = kColumn;
      } else if (column > kColumn) {
        text += ' ';
        ++column;
      }
      text += word;
      column += word.size();
      start = end + 1;
    }
    text += "\n";
  }
  text +=
      "\n"
      "Options:\n"
      "  -h, --help     show this text (after a command: that command's help)\n"
      "      --version  show the version\n"
      "\n"
      "Exit status: 0 when the command did its work, 1 when its input was bad or it\n"
      "failed (a message says why), 2 when its words were wrong.\n";
  return text;
}

// The help of one command (or one of its own), as CLI11 writes it from
// the command's words.
std::string CommandHelp(CLI::App& sub) {
  std::string before = "velko-tool";
  std::vector<const CLI::App*> chain;
  for (const CLI::App* a = sub.get_parent(); a != nullptr && a->get_parent() != nullptr;
       a = a->get_parent()) {
    chain.insert(chain.begin(), a);
  }
  for (const CLI::App* a : chain) before += " " + a->get_name();
  return sub.help(before);
}

// A command's help under its name, then that of each of its own commands.
void AddHelp(CLI::App& sub, const std::string& name, std::string* text) {
  *text += "\n" + name + ":\n";
  const std::string help = CommandHelp(sub);
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    const std::string line = help.substr(start, end - start);
    if (line.rfind("Usage:", 0) == 0) *text += "\n";
    *text += (line.empty() ? "" : "  ") + line + "\n";
    start = end + 1;
  }
  for (CLI::App* own : sub.get_subcommands({})) AddHelp(*own, name + " " + own->get_name(), text);
}

// The overview, then each command's help (the manual page velko-tool(1) is
// made from this).
std::string Everything(CLI::App& app) {
  std::string text = Overview();
  for (const CommandInfo& command : velko::tool::Commands())
    AddHelp(*app.get_subcommand(command.name), "velko-tool " + command.name, &text);
  return text;
}

// The command line as CLI11 reads it: the options of the tool itself, a
// sub-command for each command (declared by the command) and "help".
class CommandLine {
 public:
  CommandLine() : app_("The registration kit's inspector", "velko-tool") {
    app_.set_help_flag();  // the overview is ours
    app_.add_flag("-h,--help", help_);
    app_.add_flag("--version", version_);
    app_.require_subcommand(0, 1);
    for (const CommandInfo& info : velko::tool::Commands()) {
      CLI::App* sub = app_.add_subcommand(info.name, info.description);
      sub->set_help_flag("-h,--help", "show this help");
      auto command = info.make();
      command->Define(*sub);
      commands_.emplace_back(sub, std::move(command));
    }
    helpCommand_ = app_.add_subcommand("help", "show help");
    helpCommand_->add_option("COMMAND", topic_);
    helpCommand_->add_flag("--all", all_);
  }

  int Run(int argc, char** argv) {
    try {
      app_.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      return ShowDeepestHelp();
    } catch (const CLI::ParseError& e) {
      return BadWords(argv[1], e);
    }
    if (version_) {
      std::cout << velko::product::VersionLine("velko-tool") << "\n";
      return velko::tool::kExitOk;
    }
    if (help_ || helpCommand_->parsed()) return AnswerHelp();
    for (auto& [sub, command] : commands_) {
      if (!sub->parsed()) continue;
      const int status = command->Run(std::cout, std::cerr);
      std::cout.flush();
      return status;
    }
    std::cerr << Overview();
    return velko::tool::kExitUsage;
  }

 private:
  // A command's --help: the deepest command given (registrations export
  // --help: export's).
  int ShowDeepestHelp() {
    CLI::App* shown = &app_;
    while (!shown->get_subcommands().empty()) shown = shown->get_subcommands().front();
    std::cout << (shown == &app_ ? Overview() : CommandHelp(*shown));
    return velko::tool::kExitOk;
  }

  // Words CLI11 refused, said for the command they were given to.
  int BadWords(const std::string& first, const CLI::ParseError& e) {
    const CommandInfo* chosen = velko::tool::FindCommand(first);
    if (chosen == nullptr && first != "help") {
      if (first.empty() || first[0] != '-') {
        std::cerr << "velko-tool: unknown command \"" << first << "\"\n";
      } else {
        std::cerr << "velko-tool: " << e.what() << "\n";
      }
      std::cerr << Overview();
      return velko::tool::kExitUsage;
    }
    // Words that were not expected are not repeated: one may be a secret.
    const std::string what = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr
                                 ? std::string("more words than it takes")
                                 : std::string(e.what());
    std::cerr << "velko-tool " << first << ": " << what << "\n";
    if (chosen != nullptr) {
      velko::tool::UsageError(chosen->name, std::cerr);
      std::cerr << "(velko-tool " << chosen->name << " --help says more)\n";
    } else {
      std::cerr << Overview();
    }
    return velko::tool::kExitUsage;
  }

  // --help, -h, help [COMMAND|--all].
  int AnswerHelp() {
    if (all_) {
      std::cout << Everything(app_);
      return velko::tool::kExitOk;
    }
    if (topic_.empty()) {
      std::cout << Overview();
      return velko::tool::kExitOk;
    }
    if (velko::tool::FindCommand(topic_) == nullptr) {
      std::cerr << "velko-tool: unknown command \"" << topic_ << "\"\n" << Overview();
      return velko::tool::kExitUsage;
    }
    std::cout << CommandHelp(*app_.get_subcommand(topic_));
    return velko::tool::kExitOk;
  }

  CLI::App app_;
  bool help_ = false, version_ = false, all_ = false;
  std::string topic_;
  CLI::App* helpCommand_ = nullptr;
  std::vector<std::pair<CLI::App*, std::unique_ptr<velko::tool::Command>>> commands_;
};

}  // namespace

int main(int argc, char** argv) {
  // The same bytes in and out on every system.
  velko::shell::UseBinaryStandardStreams();
  if (argc < 2) {
    std::cerr << Overview();
    return velko::tool::kExitUsage;
  }
  CommandLine commandLine;
  return commandLine.Run(argc, argv);
}
