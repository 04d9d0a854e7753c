// velko-service: the registration service (see Service.h and --help).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/settings/Settings.h"
#include "product/ProgramInfo.h"
#include "service/Service.h"
#include "service/ops/Log.h"
#include "service/store/RegistrationStore.h"

using velko::service::ops::Level;
using velko::service::ops::Log;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The service runs on the settings file it is told to use, whole, or not
  // at all: on the built-in values instead it would keep registrations
  // wherever they say, perhaps not where the deployment keeps them.
  velko::settings::Settings settings = velko::settings::Settings::Load();
  const bool help = std::find(args.begin(), args.end(), "--help") != args.end() ||
                    std::find(args.begin(), args.end(), "--version") != args.end();
  if (!settings.Problems().empty() && !help) {
    for (const std::string& problem : settings.Problems()) Log(Level::kError, problem);
    Log(Level::kError, "not started: the settings file cannot be used whole");
    return 2;
  }
  velko::settings::SetCurrent(std::move(settings));
  velko::service::ServiceOptions options;
  bool helpAsked = false;
  bool versionAsked = false;
  std::string error;
  if (!velko::service::ParseOptions(args, velko::settings::Current(), &options, &helpAsked, &error,
                                    &versionAsked)) {
    Log(Level::kError, error);
    return 2;
  }
  if (helpAsked) {
    std::cout << velko::service::HelpText();
    return 0;
  }
  if (versionAsked) {
    std::cout << velko::product::VersionLine("velko-service") << "\n";
    return 0;
  }
  velko::service::ops::SetLogFormat(options.logFormat);
  // A password can only have come from the settings file (the command
  // line refuses one): say so when others may read that file.
  if (velko::service::StoreAddressHasPassword(options.store)) {
    const std::string file = velko::settings::Settings::LocatedFile();
    struct stat st {};
    if (!file.empty() && ::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      Log(Level::kWarning, "the settings file " + file +
                               " holds the store's password and other users may read it (mode " +
                               mode + "): make it 0600");
    }
  }
  return velko::service::RunService(options);
}
