// Pricenote: shows the order information window until it is closed.
// "Pricenote --render FILE" draws the window into a PNG file instead and
// ends (used to look at the form without a desktop).
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <exception>

#include "platform/settings/Settings.h"
#include "pricenote/Torderdlg.h"
#include "resources/Texts.h"

using namespace velko::pricenote;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Torderdlg::NameApplication();
  velko::res::UseUserLanguage();
  const QStringList args = QApplication::arguments();
  try {
    Torderdlg orderdlg;
    if (args.size() == 3 && args[1] == QLatin1String("--render")) {
      if (!orderdlg.grab().save(args[2], "PNG")) {
        std::fprintf(stderr, "Pricenote: cannot write %s\n", qPrintable(args[2]));
        return 1;
      }
      return 0;
    }
    // What of the settings file could not be used (also on standard error).
    QStringList problems;
    for (const std::string& problem : velko::settings::Current().Problems()) {
      problems << QString::fromStdString(problem);
    }
    orderdlg.show();
    if (!problems.isEmpty()) {
      QMessageBox box(QMessageBox::Warning, QString::fromLatin1(Torderdlg::ApplicationTitle()),
                      problems.join(QLatin1Char('\n')), QMessageBox::Ok, &orderdlg);
      box.setTextFormat(Qt::PlainText);
      box.exec();
    }
    return QApplication::exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QString::fromLatin1(Torderdlg::ApplicationTitle()),
                          QString::fromLocal8Bit(e.what()));
    return 1;
  }
}
