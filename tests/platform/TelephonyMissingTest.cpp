// A library without the line functions: every function answers
// LINEERR_OPERATIONUNAVAIL, and the library is loaded once.
#include <gtest/gtest.h>

#include "platform/settings/Settings.h"
#include "platform/telephony/Telephony.h"

#include "tests/support/HomeTest.h"

using namespace velko::tapi;

TEST(TelephonyLibraryWithoutFunctions, EveryFunctionIsUnavailable) {
  // The C library loads successfully but exports no line functions, so it is the symbol lookup
  // that fails, not the load. The setting must be in place before the first line call triggers
  // loading.
  velko::settings::SetCurrent(velko::settings::Settings::Parse("TelephonyLibrary=libc.so.6\n"));
  HLINEAPP app = 0;
  uint32_t n = 0;
  EXPECT_EQ(lineInitialize(&app, nullptr, nullptr, "x", &n), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(lineMakeCall(1, nullptr, "1", 0, nullptr), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(lineDrop(1, nullptr, 0), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(lineClose(1), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(lineShutdown(1), LINEERR_OPERATIONUNAVAIL);
  // Five calls have failed by now, yet one attempt is counted: a missing function does not cause
  // another load.
  EXPECT_EQ(LoadAttempts(), 1);
  EXPECT_EQ(LibraryName(), "libc.so.6");
}
