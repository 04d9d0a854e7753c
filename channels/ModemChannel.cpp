#include "channels/ModemChannel.h"

#include <utility>

#include "wizard/CMyPropertySheet.h"

namespace velko::channels {

using namespace velko::wizard;

using namespace velko::formats;

namespace {

// The sheet as the session's host: the sheet's own members and operations
// for what the session sends, runs and records.
class SheetSessionHost : public ModemSessionHost {
 public:
  explicit SheetSessionHost(CMyPropertySheet& sheet) : sheet_(sheet) {}

  bool RegistrationSent() const override { return sheet_.registrationSentFlag != 0; }
  PacketBuffer* ProductInfoPacket() override { return sheet_.ProductInfoPacket(); }
  bool IsNetworkNumber(const std::string& number) override {
    return sheet_.IsNetworkNumber(number.c_str());
  }
  void ExecuteCommand(const unsigned char* record) override { sheet_.ExecutePageCommand(record); }
  void RecordNetworkCall(bool network) override { sheet_.networkCallFlag = network ? 1 : 0; }
  void RecordRegistrationSent() override { sheet_.registrationSentFlag = 1; }
  velko::ui::Dialog* DialogOwner() override { return &sheet_; }
  OutputSink* TraceOutput() override { return sheet_.TraceOutput(); }
  void SessionEnded() override {
    sheet_.UpdateWizardButtons();
    sheet_.GetWindow().BringToFront();
  }

 private:
  CMyPropertySheet& sheet_;
};

}  // namespace

ModemChannel::ModemChannel() : ModemChannel(Options{}) {}

ModemChannel::ModemChannel(Options options) : options_(std::move(options)) {}

ModemChannel::~ModemChannel() = default;

int ModemChannel::Deliver(CMyPropertySheet& sheet, const FieldList& fields, int /*option*/) {
  SheetSessionHost host(sheet);
  return ModemSession(host, options_).Run(fields);
}

}  // namespace velko::channels
