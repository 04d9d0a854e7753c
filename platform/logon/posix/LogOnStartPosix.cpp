// Log-on start on POSIX: an XDG autostart desktop entry in the start-up
// folder, wherever the program lies.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/files/Files.h"
#include "platform/files/Folders.h"
#include "platform/logon/LogOnStart.h"

namespace velko::logon {
namespace {

// "<start-up folder>/<title>.desktop"; "" when there is no start-up folder.
std::string EntryPath(const std::string& title) {
  const std::string folder = velko::shell::AutostartFolder();
  if (folder.empty()) return {};
  return folder + (folder.back() == '/' ? "" : "/") + title + ".desktop";
}

}  // namespace

bool StartAtLogOn(const std::string& program, const std::string& title, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  if (program.empty() || program[0] != '/' || title.empty())
    return fail("no full path of a program or no title to start it under");
  const std::string entry = EntryPath(title);
  if (entry.empty()) return fail("the start-up folder is not known");
  const std::string text = AutostartEntryText(program, title);
  if (!velko::shell::ReplaceFile(
          entry, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
    return fail(entry + " could not be written");
  }
  if (::chmod(entry.c_str(), 0644) != 0) return fail(entry + " could not be given its mode");
  return true;
}

std::optional<std::string> LogOnCommand(const std::string&, const std::string& title) {
  const std::string entry = EntryPath(title);
  std::vector<std::uint8_t> bytes;
  if (entry.empty() || !velko::shell::ReadFileBytes(entry, 64 * 1024, bytes)) return std::nullopt;
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t at = text.find("\nExec=");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t end = text.find('\n', at + 1);
  return text.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

bool StopStartingAtLogOn(const std::string&, const std::string& title) {
  const std::string entry = EntryPath(title);
  return entry.empty() || ::unlink(entry.c_str()) == 0 || errno == ENOENT;
}

}  // namespace velko::logon
