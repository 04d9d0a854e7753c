// A library without the line functions: every function answers
// LINEERR_OPERATIONUNAVAIL, and the library is loaded once.
#include <gtest/gtest.h>

#include "platform/settings/Settings.h"
#include "platform/telephony/Telephony.h"

#include "tests/support/HomeTest.h"

using namespace velko::tapi;

namespace {
// A library that is there on every machine of its system, without them.
#ifdef _WIN32
constexpr const char* kOtherLibrary = "kernel32.dll";
#else
constexpr const char* kOtherLibrary = "libc.so.6";
#endif
}  // namespace

TEST(TelephonyLibraryWithoutFunctions, EveryFunctionIsUnavailable) {
  velko::settings::SetCurrent(
      velko::settings::Settings::Parse(std::string("TelephonyLibrary=") + kOtherLibrary + "\n"));
  HLINEAPP app = 0;
  uint32_t n = 0;
  EXPECT_EQ(lineInitialize(&app, nullptr, nullptr, "x", &n), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(lineMakeCall(1, nullptr, "1", 0, nullptr), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(lineDrop(1, nullptr, 0), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(lineClose(1), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(lineShutdown(1), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(LoadAttempts(), 1);
  EXPECT_EQ(LibraryName(), kOtherLibrary);
}
