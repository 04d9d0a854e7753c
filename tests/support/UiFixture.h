// Fixture of the window-layer tests: a QApplication on the offscreen
// platform, and a check that every test closes what it opened.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "platform/ui/Ui.h"

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velko::ui::EnsureApplication();
    velko::ui::SetApplicationName("Velko Test");
  }
  void TearDown() override {
    velko::ui::PumpMessages();
    EXPECT_EQ(velko::ui::VisibleTopLevelWindows(), 0) << "a window was left open";
  }
};
