// Commands of velko-tool, the command-line inspector.
//
// Each command lives in its own .cpp file compiled straight into the
// executable and registers itself at start-up. It declares its words on
// its own CLI11 sub-command, which reads them and gives every command its
// --help, and runs on what was read:
//
//   #include "tools/velko-tool/Command.h"
//   namespace {
//   class Dat : public velko::tool::Command {
//     void Define(CLI::App& app) override { app.add_option("FILE", file_, "the file"); }
//     int Run(std::ostream& out, std::ostream& err) override { ...; return velko::tool::kExitOk; }
//     std::string file_;
//   };
//   }  // namespace
//   VELKO_TOOL_COMMAND(Dat, "dat", "[FILE]", "show the saved registration data");
//
// and is listed in this folder's CMakeLists.txt, which links what it needs.
// velko-tool links no windows: a command that needs them runs a program of
// its own (see RenderCommand.cpp). The usage is the command's words after
// its name; the description one short line. Exit codes: kExitOk,
// kExitFailure for bad input or a failed operation (with a message on err),
// kExitUsage for wrong arguments (a word CLI11 refuses, or UsageError).
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velko::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class Command {
 public:
  virtual ~Command() = default;
  // Declares the command's options, positionals and sub-commands on `app`.
  virtual void Define(CLI::App& app) = 0;
  // Runs once `app` has read the command's words.
  virtual int Run(std::ostream& out, std::ostream& err) = 0;
};

using CommandFactory = std::unique_ptr<Command> (*)();

struct CommandInfo {
  std::string name;
  std::string usage;        // the words after the name: "FILE", "[list|show ID]"
  std::string description;  // one short line
  CommandFactory make;

  // "name usage", the command's synopsis.
  std::string Synopsis() const { return usage.empty() ? name : name + " " + usage; }
};

// Registers a command; used through VELKO_TOOL_COMMAND. A second command of
// the same name is refused with a message on standard error at start-up.
class CommandRegistrar {
 public:
  CommandRegistrar(const char* name, const char* usage, const char* description,
                   CommandFactory make);
};

// Every registered command, sorted by name.
std::vector<CommandInfo> Commands();
// The command of that name, or nullptr.
const CommandInfo* FindCommand(std::string_view name);

// Prints "usage: velko-tool <synopsis>" for the named command to err and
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
#define VELKO_TOOL_COMMAND(type, name, usage, description)                                        \
  static const ::velko::tool::CommandRegistrar VELKO_TOOL_COMMAND_CAT(velko_tool_cmd_, __LINE__)( \
      name, usage, description,                                                                   \
      []() -> std::unique_ptr<::velko::tool::Command> { return std::make_unique<type>(); })
