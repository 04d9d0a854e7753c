// Log-on start on POSIX: an XDG autostart desktop entry beside the program.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/files/Files.h"
#include "platform/logon/LogOnStart.h"

namespace velko::logon {
namespace {

// "<folder of program>/<title>.desktop"; "" for a program without a folder.
std::string EntryPath(const std::string& program, const std::string& title) {
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  return program.substr(0, slash + 1) + title + ".desktop";
}

}  // namespace

bool StartAtLogOn(const std::string& program, const std::string& title, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  const std::string entry = EntryPath(program, title);
  if (entry.empty()) return fail(program + " lies in no folder");
  const std::string text = AutostartEntryText(program, title);
  if (!velko::shell::ReplaceFile(
          entry, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
    return fail(entry + " could not be written");
  }
  if (::chmod(entry.c_str(), 0644) != 0) return fail(entry + " could not be given its mode");
  return true;
}

std::optional<std::string> LogOnCommand(const std::string& program, const std::string& title) {
  const std::string entry = EntryPath(program, title);
  std::vector<std::uint8_t> bytes;
  if (entry.empty() || !velko::shell::ReadFileBytes(entry, 64 * 1024, bytes)) return std::nullopt;
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t at = text.find("\nExec=");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t end = text.find('\n', at + 1);
  return text.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

bool StopStartingAtLogOn(const std::string& program, const std::string& title) {
  const std::string entry = EntryPath(program, title);
  return entry.empty() || ::unlink(entry.c_str()) == 0 || errno == ENOENT;
}

}  // namespace velko::logon
