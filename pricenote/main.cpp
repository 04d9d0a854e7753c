// Pricenote: shows the order information window until it is closed.
// "Pricenote --render FILE" draws the window into a PNG file instead and
// ends (used to look at the form without a desktop). --help and --version
// are answered before any window opens.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <exception>

#include <string>

#include "platform/settings/Settings.h"
#include "pricenote/Torderdlg.h"
#include "product/Product.h"
#include "product/ProgramInfo.h"
#include "resources/Texts.h"

namespace {

std::string HelpText() {
  using namespace velko::product;
  return std::string(
             "Usage: Pricenote [--render FILE.png | --help | --version]\n"
             "The order information window of ") +
         kProductName +
         ":\n"
         "the priority code to quote when ordering, the address of the order web page\n"
         "(OrderWebAddress) and the order telephone number (OrderTelephoneNumber) from\n"
         "the deployment settings.\n"
         "\n"
         "      --render FILE.png  draw the window into a PNG picture and end\n"
         "  -h, --help             show this text and end\n"
         "      --version          show the version and end\n"
         "\n"
         "Environment:\n"
         "  VELKO_SETTINGS  the deployment settings file to read (see velko.conf(5))\n";
}

}  // namespace

using namespace velko::pricenote;

int main(int argc, char** argv) {
  if (const int answered = velko::product::AnswerHelpOrVersion(argc, argv, "Pricenote", HelpText());
      answered >= 0) {
    return answered;
  }
  QApplication app(argc, argv);
  // The desktop finds the program's menu entry and icon by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("pricenote"));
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
