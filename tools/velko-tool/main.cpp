// velko-tool: inspector for packets, the data file and stored reminders.
// Commands register themselves (see Command.h).
#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/Files.h"
#include "tools/velko-tool/Command.h"

namespace {

int Usage(std::ostream& err) {
  err << "usage: velko-tool COMMAND [ARGS...]\n\ncommands:\n";
  // A usage is "name ARGS  description"; line the descriptions up.
  std::vector<std::pair<std::string, std::string>> rows;
  size_t width = 0;
  for (const velko::tool::Command& command : velko::tool::Commands()) {
    std::string usage = command.usage;
    size_t gap = usage.find("  ");
    std::string synopsis = usage.substr(0, gap);
    std::string text;
    size_t start = gap == std::string::npos ? gap : usage.find_first_not_of(' ', gap);
    if (start != std::string::npos) text = usage.substr(start);
    width = std::max(width, synopsis.size());
    rows.emplace_back(std::move(synopsis), std::move(text));
  }
  for (const auto& [synopsis, text] : rows) {
    err << "  " << synopsis << std::string(width - synopsis.size() + 3, ' ') << text << "\n";
  }
  return velko::tool::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // The same bytes in and out on every system.
  velko::shell::UseBinaryStandardStreams();
  if (argc < 2) return Usage(std::cerr);
  const velko::tool::Command* command = velko::tool::FindCommand(argv[1]);
  if (command == nullptr) {
    std::cerr << "velko-tool: unknown command \"" << argv[1] << "\"\n";
    return Usage(std::cerr);
  }
  velko::tool::Args args(argv + 2, argv + argc);
  const int status = command->run(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
