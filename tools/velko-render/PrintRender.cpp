// Pictures of the printed registration forms for "velko-tool render DIR":
// the fax-back page (form-faxback.png) and the mail-back self-mailer
// (form-mailback.png), each a letter-size page at 100 dots per inch (one
// pixel per 0.01 inch), drawn by the program's print view as it draws the
// printer's page, with a sample registration.
#include <QImage>
#include <memory>
#include <string>

#include "channels/CVuzozIrView.h"
#include "formats/FieldRecord.h"
#include "platform/print/Print.h"
#include "platform/ui/RenderRegistry.h"

using namespace velko::channels;

using namespace velko::formats;

namespace {

void SampleFields(FieldList& fields) {
  const std::pair<const char*, const char*> sample[] = {
      {"_FBR", "1"},
      {"FNAM", "Ann"},
      {"LNAM", "Smith"},
      {"COMP", "Smith & Co"},
      {"ADD1", "1 Main Street"},
      {"CITY", "Springfield"},
      {"STAT", "IL"},
      {"ZIPC", "62701"},
      {"CTRY", "USA"},
      {"PHON", "555-0100"},
      {"EMAL", "ann@example.org"},
      {"dlpr", "9,"},
      {"CMNT", "Printed for the picture of the page; the fields are samples."}};
  for (auto [tag, value] : sample) fields.Set(tag, value);
}

const velko::ui::RenderRegistrar kForms("print-forms", [](velko::ui::RenderContext& ctx) {
  std::unique_ptr<velko::print::SingleDocTemplate> print = MakePrintTemplate();
  if (print->OpenDocumentFile(nullptr) == nullptr || PrintView == nullptr) return;
  FieldList fields;
  SampleFields(fields);
  PrintView->SetFieldList(&fields);
  const std::pair<int, const char*> forms[] = {{CVuzozIrView::kFaxBackMode, "form-faxback"},
                                               {CVuzozIrView::kMailBackMode, "form-mailback"}};
  for (auto [mode, name] : forms) {
    velko::print::PagePicture page(8.5, 11.0, 100);
    PrintView->printMode_ = mode;
    PrintView->OnDraw(page.Dc());
    ctx.SaveImage(page.Image(), name);
  }
  PrintView->SetFieldList(nullptr);
});

}  // namespace
