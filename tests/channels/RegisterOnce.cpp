// register-once: one modem registration from the product's wizard sheet,
// offscreen, with the settings it is given (VELKO_SETTINGS), as a buyer
// who picks the modem and presses Finish. For the tests of the script that
// starts the wizard with a service of its own.
//
// Prints the settings file's path, each status text of the session and
// "registered" when the service's reply came; exits 0 then, else 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "channels/ModemChannel.h"
#include "platform/ui/Ui.h"
#include "platform/ui/Wizard.h"
#include "wizard/PageTemplates.h"
#include "wizard/ProductPropertySheet.h"

using namespace velko::channels;

using namespace velko::wizard;

int main() {
  velko::ui::EnsureApplication();
  velko::ui::SetApplicationName("Velko");
  const char* settings = std::getenv("VELKO_SETTINGS");
  std::printf("settings %s\n", settings ? settings : "");
  ModemChannel::Options options;
  options.statusSpacing = 0;
  options.failurePause = 0;
  options.statusWatcher = [](const std::string& text) { std::printf("status %s\n", text.c_str()); };
  ModemChannel modem(options);
  ProductPropertySheet sheet;
  sheet.SetChannel(kMethodModem, &modem);
  if (!sheet.Create()) return 1;
  auto set = [&](int id, const char* text) { sheet.GetActivePage()->GetDlgItem(id).SetText(text); };
  set(kFirstNameEdit, "Ada");
  set(kLastNameEdit, "Quill");
  set(kAddress1Edit, "2 Harbour Road");
  set(kCityEdit, "Portland");
  set(kStateEdit, "OR");
  set(kZipEdit, "97208");
  set(kPhoneEdit, "555-0123");
  sheet.SetActivePage(sheet.GetPageCount() - 1);
  std::printf("number %s\n", sheet.GetActivePage()->GetDlgItem(kNumberEdit).Text().c_str());
  std::fflush(stdout);
  sheet.PressButton(velko::ui::PSBTN_FINISH);
  const bool registered = sheet.registrationSentFlag == 1;
  if (registered) std::printf("registered\n");
  if (sheet.HasWindow()) sheet.DestroyWindow();
  return registered ? 0 : 1;
}
