// Fixture of the window-layer tests: a private home (HomeTest), a
// QApplication on the offscreen platform, and a check that every test
// closes what it opened.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <cstdlib>

#include "platform/ui/Ui.h"
#include "tests/support/HomeTest.h"

namespace velko::test {

// Qt keeps the folder of its own settings (the file dialogs' history) from
// their first use; this points it at the current case's config folder, so
// no write of Qt's outlives the case's home.
inline void UseHomeForQtSettings() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config == nullptr) return;
  for (auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, QString::fromLocal8Bit(config));
  }
}

}  // namespace velko::test

class UiTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    velko::ui::EnsureApplication();
    velko::ui::SetApplicationName("Velko Test");
    velko::test::UseHomeForQtSettings();
  }
  void TearDown() override {
    velko::ui::PumpMessages();
    EXPECT_EQ(velko::ui::VisibleTopLevelWindows(), 0) << "a window was left open";
  }
};
