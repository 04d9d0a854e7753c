// "velko-render --reply SCRIPT PNG": the page a buyer sees after the service
// answered with a reply script. The product's wizard is filled in as a
// buyer would (a sample buyer), finished with the modem on the method page,
// and the call is answered at once by the script, as the service answers:
// each {TAG} is the buyer's field, else the product information, else the
// record type; the reply's records go to the sheet in order and the
// wizard's buttons are refreshed, as at the end of a call. The sheet then
// decides as after any call whether the wizard stays open. No line, no
// service: a way for a maker to see a script's page before shipping it.
//
// The wizard runs on a data folder of its own, removed afterwards: the
// user's saved answers neither show in the picture nor get the sample
// buyer's.
//
// Prints the page the wizard ended on, its size in pixels (the rectangle
// of the commands is in these pixels), and whether the wizard stays open;
// writes the picture of the wizard to PNG when it stays open. Exits 0 then,
// 1 when the script does not compile, the wizard closed (the buyer would
// see "Registration Complete", not the page) or the picture cannot be
// written.
#include <stdlib.h>

#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "formats/CommandRecord.h"
#include "formats/FieldRecord.h"
#include "formats/PacketBuffer.h"
#include "platform/ui/Ui.h"
#include "platform/ui/Wizard.h"
#include "service/replies/ReplyScript.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/PageTemplates.h"
#include "wizard/ProductPropertySheet.h"
#include "wizard/RegPropPage.h"
#include "wizard/RegistrationChannel.h"

using namespace velko::wizard;

using namespace velko::formats;

int RenderReplyPage(const std::string& scriptPath, const std::string& pngPath);

namespace {

using velko::service::ReplyScript;

std::optional<std::string> ValueIn(const FieldList& list, std::string_view tag) {
  const std::string key(tag);
  const FieldRecord* record = list.Find(key.c_str());
  if (record == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(record->Bytes()),
                     static_cast<std::size_t>(record->Length()));
}

// The modem method, answered by the script instead of a call.
class ScriptedReply : public RegistrationChannel {
 public:
  explicit ScriptedReply(const ReplyScript& script) : script_(script) {}

  int Deliver(CMyPropertySheet& sheet, const FieldList& fields, int /*option*/) override {
    FieldList product;
    if (const PacketBuffer* info = sheet.ProductInfoPacket()) {
      ReadRecords(info, nullptr, &product, 0);
    }
    const std::string type = sheet.registrationSentFlag != 0 ? "Order" : "Register";
    const std::string payload = velko::service::RenderReply(
        script_, [&](std::string_view tag) -> std::optional<std::string> {
          // The service gets no '_' field.
          if (!tag.empty() && tag.front() != '_') {
            if (auto v = ValueIn(fields, tag)) return v;
          }
          if (auto v = ValueIn(product, tag)) return v;
          if (tag == "TYPE") return type;
          return std::nullopt;
        });
    PacketBuffer reply;
    reply.Append(payload.data(), static_cast<int>(payload.size()));
    reply.FinishPacket();
    reply.SetLength(0);
    unsigned char* record = nullptr;
    while (NextCommand(&reply, &record)) sheet.ExecutePageCommand(record);
    sheet.registrationSentFlag = 1;
    sheet.UpdateWizardButtons();
    return 1;
  }

 private:
  const ReplyScript& script_;
};

// The sample buyer.
void FillContactPage(CMyPropertySheet& sheet) {
  auto set = [&](int id, const char* text) { sheet.GetActivePage()->GetDlgItem(id).SetText(text); };
  set(kFirstNameEdit, "Ada");
  set(kLastNameEdit, "Lovelace");
  set(kAddress1Edit, "12 Analytical Row");
  set(kCityEdit, "Portland");
  set(kStateEdit, "OR");
  set(kZipEdit, "97208");
  set(kPhoneEdit, "555-0123");
  set(kEmailEdit, "ada@example.org");
  velko::ui::Window country = sheet.GetActivePage()->GetDlgItem(kCountryList);
  country.SetCurSel(country.FindStringExact(-1, "USA"));
}

// A fresh data folder for the run ($XDG_DATA_HOME), removed with the object.
class PrivateDataFolder {
 public:
  PrivateDataFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/velko-render-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
  }
  ~PrivateDataFolder() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  PrivateDataFolder(const PrivateDataFolder&) = delete;
  PrivateDataFolder& operator=(const PrivateDataFolder&) = delete;
  bool Made() const { return !folder_.empty(); }

 private:
  std::string folder_;
};

}  // namespace

int RenderReplyPage(const std::string& scriptPath, const std::string& pngPath) {
  ReplyScript script;
  velko::service::ScriptError error;
  if (!velko::service::LoadScript(scriptPath, &script, &error)) {
    std::cerr << error.Text() << "\n";
    return 1;
  }
  const PrivateDataFolder data;
  if (!data.Made()) {
    std::cerr << "velko-render: no temporary folder for the wizard's data\n";
    return 1;
  }
  ScriptedReply channel(script);
  RegPropPage::PreselectPending = 1;
  ProductPropertySheet sheet;
  sheet.SetPreselectedMethod(kMethodModem);
  sheet.SetChannel(kMethodModem, &channel);
  if (!sheet.Create()) {
    std::cerr << "velko-render: the wizard could not be made\n";
    return 1;
  }
  FillContactPage(sheet);
  for (int i = 0; i + 1 < sheet.GetPageCount(); ++i) sheet.PressButton(velko::ui::PSBTN_NEXT);
  if (sheet.GetActiveIndex() != sheet.GetPageCount() - 1) {
    std::cerr << "velko-render: the sample buyer did not reach the method page\n";
    return 1;
  }
  sheet.PressButton(velko::ui::PSBTN_FINISH);
  const bool open = sheet.HasWindow() && sheet.GetWindow().IsVisible();
  if (!open) {
    std::cout << scriptPath
              << ": the wizard closes after this reply: the buyer sees \"Registration Complete\", "
                 "not the page\n";
    if (sheet.HasWindow()) sheet.DestroyWindow();
    return 1;
  }
  QWidget* window = sheet.GetWindow().widget();
  for (int i = 0; i < 3; ++i) velko::ui::PumpMessages();
  const velko::ui::Window page = sheet.GetActivePage()->GetWindow();
  const QImage picture = window->grab().toImage();
  std::cout << scriptPath << ": the wizard stays open on page " << sheet.GetActiveIndex() + 1
            << " of " << sheet.GetPageCount() << " (\"" << sheet.GetWindow().Text() << "\"), "
            << page.widget()->width() << " x " << page.widget()->height() << " pixels\n";
  const bool written = !picture.isNull() && picture.save(velko::ui::ToQt(pngPath), "PNG");
  sheet.DestroyWindow();
  if (!written) {
    std::cerr << "velko-render: cannot write " << pngPath << "\n";
    return 1;
  }
  return 0;
}
