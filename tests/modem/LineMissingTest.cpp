// Without the telephony library the modem method fails with a line error,
// and the library is looked for only once in a run.
#include <gtest/gtest.h>

#include "modem/Modem.h"
#include "tests/support/HomeTest.h"
#include "tests/support/MemorySink.h"
#ifdef _WIN32
#include "platform/settings/Settings.h"
#else
#include "tests/support/LineTestApp.h"
#include "tests/support/LineTestSupport.h"
#endif

using namespace velko::modem;

TEST(LineWithoutLibrary, MakeCallFailsWithNoLineAndLoadsOnce) {
#ifdef _WIN32
  // No application object to make: the reports would be window messages.
  velko::settings::SetCurrent(
      velko::settings::Settings::Parse("TelephonyLibrary=C:\\nonexistent\\velko-none.dll\n"));
#else
  velko::test::EnsureApp();
  velko::test::UseSettings("TelephonyLibrary=/nonexistent/libvelko-none.so\n");
#endif
  velko::test::MemorySink status;
  LineModem modem;
  modem.SetStatusOutput(&status);
  EXPECT_FALSE(modem.Dial("5550199"));
  EXPECT_FALSE(modem.Dial("5550199"));
  EXPECT_EQ(status.Lines(),
            (std::vector<std::string>{
                "There is no line available. Make sure it is not in use or check modem settings",
                "There is no line available. Make sure it is not in use or check modem settings"}));
  EXPECT_EQ(velko::tapi::LoadAttempts(), 1);
  EXPECT_EQ(velko::tapi::lineShutdown(1), velko::tapi::LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(modem.Open(), 1);
  EXPECT_EQ(velko::tapi::LoadAttempts(), 1);
}
