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

int RunSettings(const velko::tool::Args& args, std::ostream& out, std::ostream& err) {
  bool file = false;
  std::vector<std::string> names;
  for (const std::string& a : args) {
    if (a == "--file") {
      file = true;
    } else if (!a.empty() && a[0] == '-') {
      return velko::tool::UsageError("settings", err);
    } else {
      names.push_back(a);
    }
  }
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

VELKO_TOOL_COMMAND("settings",
                   "settings [--file] NAME...   deployment settings as the programs see them",
                   RunSettings);
