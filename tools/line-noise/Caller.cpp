// line-noise-caller: one buyer's modem registration from the product's
// wizard sheet, offscreen, for the line-noise campaign. It fills the
// contact page (with --serial in the second address line, so the service's
// stored registration can be told apart from every other caller's), goes
// on page by page to the method page with the modem checked, presses
// Finish, and presses it again when the service's reply turned it into
// "Order". Its calls go wherever the settings (VELKO_SETTINGS) route them.
//
// Standard output, one line each: for every call, what the wizard hands
// the service (the record type, each product information record and each
// field, tags and values in hex, as the service stores them), the status
// texts of the session, and the call's result; then the session's end.
//
//   call 1 Register
//   type 54595045 5265676973746572
//   product 4d464752 4e445257
//   field 464e414d 416e6e
//   status Connection failed
//   call 1 result 0
//   session failed
//
// Exit status 0 when every call went through, 1 when one failed, 2 on a
// usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "channels/ModemChannel.h"
#include "formats/FieldRecord.h"
#include "formats/PacketBuffer.h"
#include "platform/ui/Ui.h"
#include "platform/ui/Wizard.h"
#include "product/ProgramInfo.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/PageTemplates.h"
#include "wizard/ProductPropertySheet.h"
#include "wizard/RegistrationChannel.h"

using namespace velko::channels;

using namespace velko::wizard;

using namespace velko::formats;

namespace {

std::string Hex(const unsigned char* bytes, int count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

void PrintRecord(const char* kind, const FieldRecord& r) {
  std::printf("%s %s %s\n", kind,
              Hex(reinterpret_cast<const unsigned char*>(r.GetTag()), 4).c_str(),
              Hex(r.Bytes(), r.Length()).c_str());
}

// The modem channel, telling first what this call hands the service: the
// record type the session sends, the product information packet's records
// and the fields without their '_' tags.
class RecordingChannel : public RegistrationChannel {
 public:
  explicit RecordingChannel(ModemChannel& modem) : modem_(modem) {}

  int Deliver(CMyPropertySheet& sheet, const FieldList& fields, int option) override {
    ++calls_;
    const char* type = sheet.registrationSentFlag ? "Order" : "Register";
    std::printf("call %d %s\n", calls_, type);
    FieldList typeList;
    typeList.Set("TYPE", type);
    PrintRecord("type", typeList.At(0));
    if (PacketBuffer* product = sheet.ProductInfoPacket()) {
      FieldList records;
      ReadRecords(product, nullptr, &records, 0);
      for (int i = 0; i < records.Count(); ++i) PrintRecord("product", records.At(i));
    }
    for (int i = 0; i < fields.Count(); ++i) {
      if (fields.At(i).GetTag()[0] != '_') PrintRecord("field", fields.At(i));
    }
    std::fflush(stdout);
    const int result = modem_.Deliver(sheet, fields, option);
    std::printf("call %d result %d\n", calls_, result);
    std::fflush(stdout);
    if (result == kNotDelivered) failed_ = true;
    return result;
  }

  int Calls() const { return calls_; }
  bool Failed() const { return failed_; }

 private:
  ModemChannel& modem_;
  int calls_ = 0;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = velko::product::AnswerVersion(argc, argv, "line-noise-caller");
      answered >= 0)
    return answered;
  std::string serial;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serial") == 0 && i + 1 < argc && std::strlen(argv[i + 1]) <= 60) {
      serial = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::puts(
          "Usage: line-noise-caller --serial TEXT\n"
          "One modem registration from the wizard sheet, offscreen, with TEXT (at most\n"
          "60 characters) in the second address line; the calls go where the settings\n"
          "(VELKO_SETTINGS) route them. Prints what each call sends and its outcome.");
      return 0;
    } else {
      std::fprintf(stderr, "line-noise-caller: unexpected %s (--help)\n", argv[i]);
      return 2;
    }
  }
  if (serial.empty()) {
    std::fprintf(stderr, "line-noise-caller: --serial TEXT is needed\n");
    return 2;
  }

  velko::ui::EnsureApplication();
  velko::ui::SetApplicationName("Velko");
  ModemChannel::Options options;
  // The status texts need no reader here: no pause between them, none
  // after a failure. The exchange keeps its own timing.
  options.statusSpacing = 0;
  options.failurePause = 0;
  options.statusWatcher = [](const std::string& text) {
    std::printf("status %s\n", text.c_str());
    std::fflush(stdout);
  };
  ModemChannel modem(options);
  RecordingChannel channel(modem);
  ProductPropertySheet sheet;
  sheet.SetChannel(kMethodModem, &channel);
  if (!sheet.Create()) {
    std::puts("session failed: no wizard window");
    return 1;
  }

  auto set = [&](int id, const char* text) { sheet.GetActivePage()->GetDlgItem(id).SetText(text); };
  set(kFirstNameEdit, "Ann");
  set(kLastNameEdit, "Smith");
  set(kAddress1Edit, "1 Main Street");
  set(kAddress2Edit, serial.c_str());
  set(kCityEdit, "Springfield");
  set(kStateEdit, "IL");
  set(kZipEdit, "62701");
  set(kPhoneEdit, "555-0100");
  set(kEmailEdit, "ann@example.com");
  velko::ui::Window country = sheet.GetActivePage()->GetDlgItem(kCountryList);
  const int canada = country.FindStringExact(-1, "CANADA");
  if (canada != velko::ui::CB_ERR) country.SetCurSel(canada);
  const int last = sheet.GetPageCount() - 1;
  for (int i = 0; i < last && sheet.GetActiveIndex() < last; ++i)
    sheet.PressButton(velko::ui::PSBTN_NEXT);
  if (sheet.GetActiveIndex() != last) {
    std::puts("session failed: the wizard stayed on an earlier page");
    return 1;
  }

  sheet.PressButton(velko::ui::PSBTN_FINISH);
  // The service's reply may keep the wizard open with Finish turned into
  // "Order": the buyer orders too.
  if (!channel.Failed() && channel.Calls() == 1 && sheet.HasWindow() &&
      sheet.GetDlgItem(velko::ui::ID_WIZFINISH).Text() == "Order")
    sheet.PressButton(velko::ui::PSBTN_FINISH);
  const bool ok = channel.Calls() > 0 && !channel.Failed();
  std::printf("session %s\n", ok ? "completed" : "failed");
  std::fflush(stdout);
  if (sheet.HasWindow()) sheet.DestroyWindow();
  return ok ? 0 : 1;
}
