#include "tools/velko-tool/Command.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/files/Files.h"

namespace velko::tool {
namespace {

// Constructed on first use, so registrars in any file may run first.
std::vector<CommandInfo>& Registry() {
  static std::vector<CommandInfo> commands;
  return commands;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* usage, const char* description,
                                   CommandFactory make) {
  if (FindCommand(name) != nullptr) {
    std::cerr << "velko-tool: command \"" << name << "\" is registered twice\n";
    return;
  }
  Registry().push_back(CommandInfo{name, usage, description, make});
}

std::vector<CommandInfo> Commands() {
  std::vector<CommandInfo> sorted = Registry();
  std::sort(sorted.begin(), sorted.end(),
            [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; });
  return sorted;
}

const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& command : Registry()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

int UsageError(std::string_view name, std::ostream& err) {
  const CommandInfo* command = FindCommand(name);
  err << "usage: velko-tool " << (command ? command->Synopsis() : std::string(name)) << "\n";
  return kExitUsage;
}

bool ReadInput(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
  if (path != "-") {
    // Only a regular file is read: a pipe or a device in its place would
    // hold the tool (or feed it without end), so it is refused at once, as
    // the programs' own readers refuse it.
    std::vector<std::uint8_t> read;
    if (!velko::shell::ReadFileBytes(path, kMaxInputBytes + 1, read)) {
      const int why = errno;
      std::error_code ec;
      if (std::filesystem::exists(path, ec) && !velko::shell::FileExists(path)) {
        error = path + " is not a regular file";
      } else {
        error = "cannot open " + path + ": " + std::strerror(why);
      }
      return false;
    }
    if (read.size() > kMaxInputBytes) {
      error = path + " is larger than " + std::to_string(kMaxInputBytes) + " bytes";
      return false;
    }
    bytes.assign(read.begin(), read.end());
    return true;
  }
  char chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
    if (bytes.size() + n > kMaxInputBytes) {
      error = "standard input is larger than " + std::to_string(kMaxInputBytes) + " bytes";
      return false;
    }
    bytes.append(chunk, n);
    if (n < sizeof chunk) {
      if (std::ferror(stdin)) {
        error = std::string("cannot read standard input: ") + std::strerror(errno);
        return false;
      }
      return true;
    }
  }
}

}  // namespace velko::tool
