// velko-tool scramble NAME [FILE]: writes the network user identity
// (NetworkUserId) or password (NetworkPassword) into a settings file in
// the form the login script reads: scrambled with the file's
// NetworkScramblingKey, in hexadecimal. The secret is the first line of
// standard input, never a word of the command line (which every user of
// the machine can see). FILE is the settings file the programs read unless
// given. The file is replaced whole and keeps its permissions, owner and
// group (root may write a user's file for them); a symbolic link is
// written through to its target, and a file with other hard links is
// refused, as replacing it would part them. A new file is readable by its
// owner only. A file the programs would not read (larger than the settings'
// limit) is refused, as is one that would grow past it.
//
// The clear secret is read straight from standard input into one buffer
// of the tool's (no stream buffer holds a copy), scrambled there in place
// and wiped before the tool ends.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files/Files.h"
#include "platform/settings/Secrets.h"
#include "platform/settings/Settings.h"
#include "tools/velko-tool/Command.h"

namespace {

namespace cfg = velko::settings;

constexpr std::size_t kLongestSecret = 255;

// The first line of standard input, in a buffer that is wiped when it
// goes. Reads no further than a line of the longest secret (and its line
// end) needs, so what follows stays unread.
class SecretLine {
 public:
  SecretLine() = default;
  ~SecretLine() { cfg::WipeBytes(bytes_, sizeof bytes_); }
  SecretLine(const SecretLine&) = delete;
  SecretLine& operator=(const SecretLine&) = delete;

  // False with the system's reason when standard input cannot be read.
  bool Read(std::string& error) {
    std::size_t got = 0;
    while (got < sizeof bytes_) {
      const ssize_t n = ::read(STDIN_FILENO, bytes_ + got, sizeof bytes_ - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::string("cannot read standard input: ") + std::strerror(errno);
        return false;
      }
      if (n == 0) break;
      const void* end = std::memchr(bytes_ + got, '\n', static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
      if (end != nullptr) {
        size_ = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - bytes_);
        if (size_ > 0 && bytes_[size_ - 1] == '\r') --size_;
        return true;
      }
    }
    // No line end: all that came is the line (too long when it filled the buffer).
    size_ = got;
    return true;
  }
  unsigned char* Data() { return bytes_; }
  std::size_t Size() const { return size_; }

 private:
  unsigned char bytes_[kLongestSecret + 3];  // the secret, "\r\n", and one more
  std::size_t size_ = 0;
};

int Fail(std::ostream& err, const std::string& message) {
  err << "velko-tool scramble: " << message << "\n";
  return velko::tool::kExitFailure;
}

class ScrambleCommand : public velko::tool::Command {
 public:
  void Define(CLI::App& app) override {
    app.add_option("NAME", name_, "NetworkUserId or NetworkPassword")->required();
    app.add_option("FILE", file_, "the settings file (default: the one the programs read)");
  }
  int Run(std::ostream& out, std::ostream& err) override;

 private:
  std::string name_;
  std::string file_;
};

int ScrambleCommand::Run(std::ostream& out, std::ostream& err) {
  const std::string& name = name_;
  if (name != cfg::kNetworkUserId && name != cfg::kNetworkPassword) {
    err << "velko-tool scramble: NAME is NetworkUserId or NetworkPassword, not \"" << name
        << "\"\n";
    return velko::tool::kExitUsage;
  }
  const std::string path = !file_.empty() ? file_ : cfg::Settings::LocatedFile();
  if (path.empty()) return Fail(err, "no settings file found; name one");
  std::string text;
  std::string error;
  if (!velko::tool::ReadInput(path, text, error)) return Fail(err, error);
  const std::string limit = std::to_string(cfg::Settings::kFileLimit >> 20) + " MiB";
  if (text.size() > cfg::Settings::kFileLimit) {
    return Fail(err, path + " is larger than " + limit +
                         ", so the programs do not read it; nothing written");
  }
  const std::string key = cfg::Settings::Parse(text).Get(cfg::kNetworkScramblingKey);
  if (key.empty()) return Fail(err, path + " sets no NetworkScramblingKey; set it first");

  SecretLine secret;
  if (!secret.Read(error)) return Fail(err, error);
  unsigned char* bytes = secret.Data();
  if (secret.Size() == 0 || secret.Size() > kLongestSecret ||
      !cfg::IsPrintableText(bytes, secret.Size())) {
    return Fail(err, "the " + name + " on standard input must be 1 to " +
                         std::to_string(kLongestSecret) + " printable characters on one line");
  }
  cfg::ScrambleBytes(bytes, secret.Size(), key);
  const std::string replaced = cfg::WithValue(text, name, cfg::ToHex(bytes, secret.Size()));
  if (replaced.size() > cfg::Settings::kFileLimit) {
    return Fail(err, path + " would grow larger than " + limit +
                         ", which the programs do not read; nothing written");
  }
  const std::vector<std::uint8_t> data(replaced.begin(), replaced.end());
  if (!velko::shell::ReplaceFile(path, data, nullptr, &error)) {
    return Fail(err, "cannot write " + path + ": " + error);
  }
  // Where a link led, say which file now holds it.
  if (const std::string linked = velko::shell::LinkedFile(path); !linked.empty()) {
    out << name << " written to " << linked << " (linked from " << path << "), scrambled\n";
  } else {
    out << name << " written to " << path << ", scrambled\n";
  }
  if (auto written = cfg::Settings::ReadFile(path); written && written->FileReadableByOthers()) {
    err << "velko-tool scramble: warning: other users can read " << path << "\n";
  }
  return velko::tool::kExitOk;
}

}  // namespace

VELKO_TOOL_COMMAND(ScrambleCommand, "scramble", "NAME [FILE]",
                   "write NetworkUserId or NetworkPassword (read from standard input) scrambled "
                   "into the settings file");
