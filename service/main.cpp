// velko-service: the registration service (see Service.h and --help).
#include <iostream>
#include <string>
#include <vector>

#include "platform/settings/Settings.h"
#include "service/Service.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  velko::service::ServiceOptions options;
  bool help = false;
  std::string error;
  if (!velko::service::ParseOptions(args, velko::settings::Current(), &options, &help, &error)) {
    std::cerr << "velko-service: " << error << "\n";
    return 2;
  }
  if (help) {
    std::cout << velko::service::HelpText();
    return 0;
  }
  return velko::service::RunService(options);
}
