// Pricenote on Windows: shows the order information window until it is
// closed, after a warning of what of the settings file could not be used.
// --help and --version are answered before any window opens.
#include <exception>
#include <string>

#include "platform/settings/Settings.h"
#include "pricenote/win32/OrderWindow.h"
#include "product/Product.h"
#include "product/ProgramInfo.h"

namespace {

std::string HelpText() {
  return std::string(
             "Usage: Pricenote [--help | --version]\n"
             "The order information window of ") +
         velko::product::kProductName +
         ":\n"
         "the priority code to quote when ordering, the address of the order web page\n"
         "(OrderWebAddress) and the order telephone number (OrderTelephoneNumber) from\n"
         "the deployment settings.\n"
         "\n"
         "  -h, --help             show this text and end\n"
         "      --version          show the version and end\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velko;
  if (const int answered = product::AnswerHelpOrVersion(argc, argv, "Pricenote", HelpText());
      answered >= 0) {
    return answered;
  }
  ui::win32::SetApplicationName(pricenote::OrderWindow::ApplicationTitle());
  try {
    pricenote::OrderWindow form;
    if (!form.window) {
      ui::win32::ShowMessageBox(nullptr, "The order information window could not be made.",
                                MB_OK | MB_ICONERROR);
      return 1;
    }
    form.QuitWhenClosed();
    form.Show();
    std::string problems;
    for (const std::string& problem : settings::Current().Problems()) {
      problems += (problems.empty() ? "" : "\n") + problem;
    }
    if (!problems.empty()) {
      ui::win32::ShowMessageBox(form.window, problems, MB_OK | MB_ICONWARNING);
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (form.window && IsDialogMessageW(form.window, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return 0;
  } catch (const std::exception& e) {
    ui::win32::ShowMessageBox(nullptr, e.what(), MB_OK | MB_ICONERROR);
    return 1;
  }
}
