// velko-tool scramble NAME [FILE]: writes the network user identity
// (NetworkUserId) or password (NetworkPassword) into a settings file in
// the form the login script reads: scrambled with the file's
// NetworkScramblingKey, in hexadecimal. The secret is the first line of
// standard input, never a word of the command line (which every user of
// the machine can see). FILE is the settings file the programs read unless
// given. The file is replaced whole and keeps its permissions; a new file
// is readable by its owner only.
#include <ostream>
#include <string>
#include <vector>

#include "platform/files/Files.h"
#include "platform/settings/Secrets.h"
#include "platform/settings/Settings.h"
#include "tools/velko-tool/Command.h"

namespace {

namespace cfg = velko::settings;

// Wipes a string that held a secret before it goes.
class Wiped {
 public:
  explicit Wiped(std::string& s) : s_(s) {}
  ~Wiped() { s_.assign(s_.size(), '\0'); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  std::string& s_;
};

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
  if (path.empty()) {
    err << "velko-tool scramble: no settings file found; name one\n";
    return velko::tool::kExitFailure;
  }
  std::string text;
  std::string error;
  if (!velko::tool::ReadInput(path, text, error)) {
    err << "velko-tool scramble: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  const std::string key = cfg::Settings::Parse(text).Get(cfg::kNetworkScramblingKey);
  if (key.empty()) {
    err << "velko-tool scramble: " << path << " sets no NetworkScramblingKey; set it first\n";
    return velko::tool::kExitFailure;
  }

  std::string input;
  Wiped wipeInput(input);
  if (!velko::tool::ReadInput("-", input, error)) {
    err << "velko-tool scramble: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  std::string secret = input.substr(0, input.find('\n'));
  Wiped wipeSecret(secret);
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  auto* bytes = reinterpret_cast<unsigned char*>(secret.data());
  if (secret.empty() || secret.size() > 255 || !cfg::IsPrintableText(bytes, secret.size())) {
    err << "velko-tool scramble: the " << name
        << " on standard input must be 1 to 255 printable characters on one line\n";
    return velko::tool::kExitFailure;
  }
  cfg::ScrambleBytes(bytes, secret.size(), key);
  const std::string replaced = cfg::WithValue(text, name, cfg::ToHex(bytes, secret.size()));
  const std::vector<std::uint8_t> data(replaced.begin(), replaced.end());
  if (!velko::shell::ReplaceFile(path, data)) {
    err << "velko-tool scramble: cannot write " << path << "\n";
    return velko::tool::kExitFailure;
  }
  out << name << " written to " << path << ", scrambled\n";
  if (auto written = cfg::Settings::ReadFile(path); written && written->FileReadableByOthers()) {
    err << "velko-tool scramble: warning: other users can read " << path << "\n";
  }
  return velko::tool::kExitOk;
}

}  // namespace

VELKO_TOOL_COMMAND(ScrambleCommand, "scramble", "NAME [FILE]",
                   "write NetworkUserId or NetworkPassword (read from standard input) scrambled "
                   "into the settings file");
