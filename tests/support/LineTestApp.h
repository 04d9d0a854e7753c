// The Qt application and the settings file that line tests share: the
// telephony provider reads the file named by VELKO_SETTINGS, the program
// side reads the same text through velko::settings::SetCurrent.
#pragma once

#include <stdlib.h>

#include <QCoreApplication>
#include <fstream>
#include <string>

#include "platform/settings/Settings.h"

namespace velko::test {

inline void EnsureApp() {
  static int argc = 1;
  static char name[] = "line_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

inline void UseSettings(const std::string& text) {
  const char* home = ::getenv("XDG_CONFIG_HOME");
  std::string path = std::string(home ? home : "/tmp") + "/line-test.conf";
  std::ofstream(path) << text;
  ::setenv("VELKO_SETTINGS", path.c_str(), 1);
  velko::settings::SetCurrent(velko::settings::Settings::Parse(text));
}

}  // namespace velko::test
