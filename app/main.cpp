// The registration wizard program.
//
// VELKO_QUIT_AT_INTRO=1 in the environment ends the program as soon as the
// intro dialog has been shown and painted, and prints the dialog's size in
// pixels ("intro WIDTHxHEIGHT") on standard output (start-up benchmark).
#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/WizardApp.h"
#include "platform/ui/Ui.h"
#include "resources/Texts.h"

using namespace velko::app;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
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
