// VelkoScheduler: one pass over the due reminders (more in test mode),
// then the program ends. It has no window apart from its dialogs.
#include <QApplication>

#include "platform/ui/Ui.h"
#include "resources/Texts.h"
#include "scheduler/SchedulerApp.h"

using namespace velko::scheduler;

int main(int argc, char** argv) {
  QApplication qtApp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VelkoScheduler"));
  velko::ui::SetApplicationName("VelkoScheduler");
  velko::ui::UseQtTranslations(velko::res::UseUserLanguage());
  velko::ui::SetTextTranslator(&velko::res::Shown);
  SchedulerApp app;
  app.InitInstance();
  return 0;
}
