// velko-tool settings [--file] NAME...: the deployment settings as the
// programs see them, each "Name=Value" in the settings file's own form (a
// line break as "\n", a backslash as "\\"), so the lines can go into a
// settings file as they are. A value the file does not give is the
// built-in default. The secrets of the network login are never printed,
// and a password inside a value (a PostgreSQL address in Service.Store,
// user:password@ in any address) is shown as ***.
// --file prints the path of the settings file that is read (an empty line
// when there is none) before the values.
#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/Settings.h"
#include "service/store/RegistrationStore.h"
#include "tools/velko-tool/Command.h"

namespace {

namespace settings = velko::settings;

constexpr std::string_view kSecrets[] = {settings::kNetworkUserId, settings::kNetworkPassword,
                                         settings::kNetworkScramblingKey};

std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

class SettingsCommand : public velko::tool::Command {
 public:
  void Define(CLI::App& app) override {
    app.add_flag("--file", file_, "first print the path of the settings file read");
    app.add_option("NAME", names_, "settings to print (velko.conf(5) lists them)");
  }
  int Run(std::ostream& out, std::ostream& err) override;

 private:
  bool file_ = false;
  std::vector<std::string> names_;
};

int SettingsCommand::Run(std::ostream& out, std::ostream& err) {
  const bool file = file_;
  const std::vector<std::string>& names = names_;
  if (!file && names.empty()) return velko::tool::UsageError("settings", err);
  for (const std::string& name : names) {
    if (std::find(std::begin(kSecrets), std::end(kSecrets), name) != std::end(kSecrets)) {
      err << "velko-tool settings: " << name << " is a secret and is not shown\n";
      return velko::tool::kExitFailure;
    }
  }
  const settings::Settings& current = settings::Current();
  if (file) out << settings::Settings::LocatedFile() << "\n";
  int status = velko::tool::kExitOk;
  for (const std::string& name : names) {
    if (auto value = current.Find(name)) {
      out << name << "=" << Escaped(velko::service::ShownStoreAddress(*value)) << "\n";
    } else {
      err << "velko-tool settings: " << name << " is not set and has no default\n";
      status = velko::tool::kExitFailure;
    }
  }
  return status;
}

}  // namespace

VELKO_TOOL_COMMAND(SettingsCommand, "settings", "[--file] NAME...",
                   "deployment settings as the programs see them");
