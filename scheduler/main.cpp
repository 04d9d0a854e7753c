// VelkoScheduler: one pass over the due reminders (more in test mode),
// then the program ends. It has no window apart from its dialogs. It takes
// no arguments; --help and --version are answered before any window opens.
#include <QApplication>

#include <string>

#include "platform/ui/Ui.h"
#include "product/ProgramInfo.h"
#include "resources/Texts.h"
#include "scheduler/SchedulerApp.h"

namespace {

const char kHelp[] =
    "Usage: VelkoScheduler [--help | --version]\n"
    "The reminder program of the registration wizard: the desktop starts it at\n"
    "log-on. It makes one pass over the stored reminders, asks about each one that\n"
    "is due (\"Register Now\" starts the wizard again, \"Remind Me Later\" asks\n"
    "again one interval later), then ends; with nothing due it ends at once.\n"
    "\n"
    "It takes no other arguments.\n"
    "\n"
    "  -h, --help     show this text and end\n"
    "      --version  show the version and end\n"
    "\n"
    "Files:\n"
    "  $XDG_CONFIG_HOME/Ravencroft/Tallyburn.profile  the stored reminders\n";

}  // namespace

using namespace velko::scheduler;

int main(int argc, char** argv) {
  if (const int answered = velko::product::AnswerHelpOrVersion(argc, argv, "VelkoScheduler", kHelp);
      answered >= 0) {
    return answered;
  }
  QApplication qtApp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VelkoScheduler"));
  velko::ui::SetApplicationName("VelkoScheduler");
  velko::ui::UseQtTranslations(velko::res::UseUserLanguage());
  velko::ui::SetTextTranslator(&velko::res::Shown);
  SchedulerApp app;
  app.InitInstance();
  return 0;
}
