#include "tools/paper-sim/PrintPage.h"

#include <memory>

#include "channels/CVuzozIrView.h"
#include "channels/PrintChannel.h"
#include "platform/print/Print.h"
#include "platform/ui/Ui.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/ProductPropertySheet.h"

using namespace velko::channels;

using namespace velko::wizard;

using namespace velko::formats;

namespace velko::papersim {
namespace {

// The print channel, keeping what the sheet handed it.
class KeepingPrintChannel : public PrintChannel {
 public:
  int Deliver(CMyPropertySheet& sheet, const FieldList& fields, int option) override {
    printed.RemoveAll();
    printed.Merge(fields);
    return PrintChannel::Deliver(sheet, fields, option);
  }
  FieldList printed;
};

}  // namespace

bool PrintRegistration(const FieldList& fields, PrintedForm form, const std::string& pdf,
                       std::string* why, FieldList* printed) {
  velko::ui::EnsureApplication();
  // The run's print view, as the program opens it at start-up.
  std::unique_ptr<velko::print::SingleDocTemplate> print;
  if (PrintView == nullptr) {
    print = MakePrintTemplate();
    if (print->OpenDocumentFile(nullptr) == nullptr || PrintView == nullptr) {
      if (why) *why = "the print view could not be made";
      return false;
    }
  }
  velko::print::ScopedPrintDialogHook dialog(
      [&pdf](const velko::print::PrintDialogRequest&) {
        return velko::print::PrintTarget{"", pdf};
      });
  velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
  ProductPropertySheet sheet;
  KeepingPrintChannel channel;
  const bool fax = form == PrintedForm::kFaxBack;
  sheet.SetChannel(fax ? kMethodFaxBackForm : kMethodMailBackForm, &channel);
  // The store holds the offer fields the sheet set; the pages' values join
  // them.
  sheet.GetFieldStore().Merge(fields);
  if (sheet.PrintRegistrationForm(fax ? kFaxBackForm : kMailBackForm, 0) != 1) {
    if (why) {
      *why = boxes.seen.empty() ? "the page was not printed"
                                : "the page was not printed: " + boxes.seen.front().text;
    }
    return false;
  }
  if (printed) {
    printed->RemoveAll();
    printed->Merge(channel.printed);
  }
  return true;
}

}  // namespace velko::papersim
