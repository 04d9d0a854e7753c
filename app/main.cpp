// The registration wizard program. It takes no arguments; --help and
// --version are answered before any window opens.
//
// VELKO_QUIT_AT_INTRO=1 in the environment ends the program as soon as the
// intro dialog has been shown and painted, and prints the dialog's size in
// pixels ("intro WIDTHxHEIGHT") on standard output (start-up benchmark).
#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/WizardApp.h"
#include "platform/ui/Ui.h"
#include "product/Product.h"
#include "product/ProgramInfo.h"
#include "resources/Texts.h"

namespace {

// What --help prints (and the manual page says).
std::string HelpText() {
  using namespace velko::product;
  return std::string(
             "Usage: Velko [--help | --version]\n"
             "The registration wizard of ") +
         kProductName + ": it collects your contact details and\n" +
         "answers and registers your copy with " + kMakerName +
         " by a modem call, by e-mail,\n"
         "by a printed fax-back or mail-back form, or on the web.\n"
         "\n"
         "It takes no other arguments: started without any, it opens the intro dialog,\n"
         "where you pick the way to register; Cancel there or in the wizard offers to\n"
         "remind you in two weeks.\n"
         "\n"
         "  -h, --help     show this text and end\n"
         "      --version  show the version and end\n"
         "\n"
         "Environment:\n"
         "  VELKO_SETTINGS  the deployment settings file to read (see velko.conf(5))\n"
         "\n"
         "Files:\n"
         "  $XDG_CONFIG_HOME/Ravencroft/velko.conf      deployment settings\n"
         "  $XDG_DATA_HOME/Ravencroft/Wrenhollow.dat    the answers kept for next time\n"
         "  $XDG_CONFIG_HOME/Ravencroft/Tallyburn.profile  the stored reminders\n"
         "  $XDG_CONFIG_HOME/autostart/                 the reminder started at log-on\n";
}

}  // namespace

using namespace velko::app;

int main(int argc, char** argv) {
  if (const int answered = velko::product::AnswerHelpOrVersion(argc, argv, "Velko", HelpText());
      answered >= 0) {
    return answered;
  }
  QApplication app(argc, argv);
  // The desktop finds the program's menu entry and icon by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("velko"));
  velko::ui::EnsureApplication();
  // The windows speak the user's language where the kit has it.
  velko::ui::UseQtTranslations(velko::res::UseUserLanguage());
  velko::ui::SetTextTranslator(&velko::res::Shown);
  WizardApp::Options options;
  if (const char* quit = std::getenv("VELKO_QUIT_AT_INTRO"); quit && std::strcmp(quit, "1") == 0) {
    options.introShown = [](IntroDialog& intro) {
      if (QWidget* window = intro.GetWindow().widget()) {
        std::printf("intro %dx%d\n", window->width(), window->height());
        std::fflush(stdout);
      }
      intro.EndDialog(0);
    };
  }
  WizardApp wizard(std::move(options));
  wizard.InitInstance();
  return 0;
}
