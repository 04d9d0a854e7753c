#include "tools/velko-tool/Command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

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

namespace {

// Opens a named file for reading. Only a regular file is read: a pipe or a
// device in its place would hold the tool (or feed it without end), so it
// is refused at once, as the programs' own readers refuse it.
std::FILE* OpenRegular(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + " is not a regular file";
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace

bool ReadInput(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
  const bool standard_input = path == "-";
  std::FILE* file = standard_input ? stdin : OpenRegular(path, error);
  const std::string shown = standard_input ? "standard input" : path;
  if (file == nullptr) return false;
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (bytes.size() + n > kMaxInputBytes) {
      error = shown + " is larger than " + std::to_string(kMaxInputBytes) + " bytes";
      ok = false;
      break;
    }
    bytes.append(chunk, n);
    if (n < sizeof chunk) {
      if (std::ferror(file)) {
        error = "cannot read " + shown + ": " + std::strerror(errno);
        ok = false;
      }
      break;
    }
  }
  if (!standard_input) std::fclose(file);
  return ok;
}

}  // namespace velko::tool
