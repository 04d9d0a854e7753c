// The registration wizard program.
//
// VELKO_QUIT_AT_INTRO=1 in the environment ends the program as soon as the
// intro dialog has been shown and painted (start-up benchmark).
#include <QApplication>
#include <cstdlib>
#include <cstring>

#include "app/WizardApp.h"
#include "platform/ui/Ui.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  velko::ui::EnsureApplication();
  WizardApp::Options options;
  if (const char* quit = std::getenv("VELKO_QUIT_AT_INTRO"); quit && std::strcmp(quit, "1") == 0) {
    options.introShown = [](IntroDialog& intro) { intro.EndDialog(0); };
  }
  WizardApp wizard(std::move(options));
  wizard.InitInstance();
  return 0;
}
