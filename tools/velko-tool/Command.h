// Commands of velko-tool, the command-line inspector.
//
// Each command lives in its own .cpp file compiled straight into the
// executable and registers itself at start-up:
//
//   #include "tools/velko-tool/Command.h"
//   namespace {
//   int RunDat(const velko::tool::Args& args, std::ostream& out, std::ostream& err) {
//     ...
//     return velko::tool::kExitOk;
//   }
//   }  // namespace
//   VELKO_TOOL_COMMAND("dat", "dat [FILE]   show the saved registration data", RunDat);
//
// and is listed in this folder's CMakeLists.txt, which links what it needs.
// velko-tool links no windows: a command that needs them runs a program of
// its own (see RenderCommand.cpp). The usage text is one line:
// the command's syntax, blanks, a short description. args holds the words
// after the command name. Exit codes: kExitOk, kExitFailure for bad input or
// a failed operation (with a message on err), kExitUsage for wrong arguments.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velko::tool {

using Args = std::vector<std::string>;
using CommandFunction = int (*)(const Args& args, std::ostream& out, std::ostream& err);

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
  std::string name;
  std::string usage;
  CommandFunction run;
};

// Registers a command; used through VELKO_TOOL_COMMAND. A second command of
// the same name is refused with a message on standard error at start-up.
class CommandRegistrar {
 public:
  CommandRegistrar(const char* name, const char* usage, CommandFunction run);
};

// Every registered command, sorted by name.
std::vector<Command> Commands();
// The command of that name, or nullptr.
const Command* FindCommand(std::string_view name);

// Prints "usage: velko-tool <usage>" for the named command to err and
// returns kExitUsage.
int UsageError(std::string_view name, std::ostream& err);

// Largest input ReadInput accepts.
inline constexpr std::size_t kMaxInputBytes = 64u << 20;

// Reads a whole file, or standard input for "-", into bytes. Returns false
// with a message in error (naming the file and the system's reason) when it
// cannot be read, is not a regular file (a pipe or a device is refused at
// once, never waited on) or is larger than kMaxInputBytes.
bool ReadInput(const std::string& path, std::string& bytes, std::string& error);

}  // namespace velko::tool

#define VELKO_TOOL_COMMAND_CAT2(a, b) a##b
#define VELKO_TOOL_COMMAND_CAT(a, b) VELKO_TOOL_COMMAND_CAT2(a, b)
#define VELKO_TOOL_COMMAND(name, usage, function)                                                 \
  static const ::velko::tool::CommandRegistrar VELKO_TOOL_COMMAND_CAT(velko_tool_cmd_, __LINE__)( \
      name, usage, function)
