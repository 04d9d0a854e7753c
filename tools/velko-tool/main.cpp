// velko-tool: inspector for packets, the data file and stored reminders.
// Commands register themselves (see Command.h).
#include <iostream>

#include "tools/velko-tool/Command.h"

namespace {

int Usage(std::ostream& err) {
  err << "usage: velko-tool COMMAND [ARGS...]\n\ncommands:\n";
  for (const velko::tool::Command& command : velko::tool::Commands()) {
    err << "  " << command.usage << "\n";
  }
  return velko::tool::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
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
