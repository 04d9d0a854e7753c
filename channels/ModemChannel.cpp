#include "channels/ModemChannel.h"

#include <atomic>
#include <cctype>
#include <memory>
#include <string_view>
#include <utility>

#include "formats/CommandRecord.h"
#include "formats/FieldRecord.h"
#include "formats/OutputSink.h"
#include "formats/PacketBuffer.h"
#include "modem/Modem.h"
#include "modem/PacketExchanger.h"
#include "modem/PadLoginScript.h"
#include "modem/StreamInput.h"
#include "platform/settings/Settings.h"
#include "platform/ui/Ui.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/StatusDialog.h"

namespace {

// Icons of the status dialog's animation control.
constexpr int kIconModem = 2014;
constexpr int kIconConnected = 2016;
constexpr int kIconSendFirst = 2017;
constexpr int kIconSendLast = 2018;
constexpr int kIconReceiveFirst = 2019;
constexpr int kIconReceiveLast = 2020;
constexpr int kIconIdle = 2021;
constexpr int kIconNetwork = 2035;

constexpr char kTraceFileName[] = "ModemDump.txt";
constexpr std::string_view kTraceSwitch = "ModemDump";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The stream's status output when someone watches: each status text goes
// to the dialog's sink (which keeps its spacing and overwrite) and then to
// the watcher.
class WatchedStatus : public OutputSink {
 public:
  WatchedStatus(OutputSink* target, std::function<void(const std::string&)> watcher)
      : target_(target), watcher_(std::move(watcher)) {}
  void Write(const void* bytes, int count, bool lineEnd) override {
    target_->Write(bytes, count, lineEnd);
    if (count > 0)
      watcher_(std::string(static_cast<const char*>(bytes), static_cast<size_t>(count)));
  }
  void Clear() override { target_->Clear(); }
  void Output(const void* bytes, int count) override { target_->Output(bytes, count); }

 private:
  OutputSink* target_;
  std::function<void(const std::string&)> watcher_;
};

}  // namespace

ModemChannel::ModemChannel() : ModemChannel(Options{}) {}

ModemChannel::ModemChannel(Options options) : options_(std::move(options)) {}

ModemChannel::~ModemChannel() = default;

bool ModemChannel::RunNetworkLogin(LineModem& modem) {
  return PadLoginScript(&modem).Run() == 0;
}

int ModemChannel::Deliver(CMyPropertySheet& sheet, const FieldList& fields, int /*option*/) {
  // The port name.
  const std::string device = fields.GetValue("CmDv").Text();

  // The status dialog, the cancel flag, the animation and the status line.
  velko::Clock& clock = options_.clock ? *options_.clock : velko::Clock::Real();
  auto dialog = std::make_unique<StatusDialog>(StatusDialog::kTemplateId, &sheet);
  dialog->SetClock(&clock);
  dialog->CreateWindow();
  std::atomic<int>& cancel = GlobalCancelFlag();
  cancel = 0;
  dialog->SetCancelFlag(&cancel);
  InstallIdleCallback(&StatusDialog::AnimationTickCallback, dialog.get());
  StatusTextSink* statusLine = dialog->CreateStatusSink(StatusDialog::kStatusControl);
  statusLine->SetOverwrite(true);
  statusLine->SetSpacing(options_.statusSpacing);
  statusLine->SetClock(&clock);
  std::unique_ptr<OutputSink> watched;
  if (options_.statusWatcher) {
    watched = std::make_unique<WatchedStatus>(statusLine, options_.statusWatcher);
  }
  OutputSink* status = watched ? watched.get() : statusLine;

  // The objects of the call.
  auto modem = std::make_unique<LineModem>(device);
  modem->SetClock(&clock);
  UseWindowMessageBoxes(*modem);
  modem->SetCancelFlagAddress(&cancel);
  auto exchanger = std::make_unique<PacketExchanger>(false, modem.get());
  auto data = std::make_unique<PacketBuffer>(PacketBuffer::kData);
  auto typeList = std::make_unique<FieldList>();

  // Where the stream reports.
  modem->SetStatusOutput(status);
  modem->SetTraceOutput(sheet.TraceOutput());
  auto dump = std::make_unique<HexDumpSink>();
  dump->SetTarget(sheet.TraceOutput());
  auto traceFile = std::make_unique<FileSink>();

  // The trace switch. A file that cannot be created loses the trace.
  if (EqualsIgnoringCase(fields.GetValue("FNAM").Text(), kTraceSwitch)) {
    traceFile->Open(kTraceFileName);
    dump->SetTarget(traceFile.get());
    modem->SetTraceOutput(traceFile.get());
    velko::ui::Beep();
  }
  modem->SetDumpOutput(dump.get());

  // The number: _CAL or the default, the network check, then the prefix.
  std::string number = velko::settings::Current().Get(velko::settings::kDefaultDialNumber);
  if (const FieldRecord* call = fields.Find("_CAL")) number = call->Text();
  sheet.networkCallFlag = sheet.IsNetworkNumber(number.c_str()) ? 1 : 0;
  if (const FieldRecord* prefix = fields.Find("dlpr")) number = prefix->Text() + number;

  int result = 0;
  auto failedCall = [&] {
    modem->HangUp();
    modem->Status("Connection Failed");
    Delay(options_.failurePause, clock);
    modem->Close();
    result = 0;
  };
  try {
    modem->Status("Checking for modem");
    dialog->SetIcon(StatusDialog::kIconControl, kIconModem);

    // The call.
    if (!modem->Dial(number.c_str())) {
      failedCall();
    } else {
      // Connected: clear what the modem sent after connecting.
      dialog->SetIcon(StatusDialog::kIconControl, kIconConnected);
      modem->Trace("Before Flush");
      Delay(5, clock);
      modem->Toss(10, 0);
      modem->Trace("After Flush");

      // The network login.
      bool loggedIn = true;
      if (sheet.networkCallFlag) {
        loggedIn = RunNetworkLogin(*modem);
        if (loggedIn) dialog->SetIcon(StatusDialog::kIconControl, kIconNetwork);
      }
      if (!loggedIn) {
        failedCall();
      } else {
        // The service's start signal.
        exchanger->StartExchange();
        modem->Trace("After Exchg");

        // The record type. The packet is a record run like the others,
        // so it carries the end record after its one record.
        typeList->Set("TYPE", sheet.registrationSentFlag ? "Order" : "Register");
        data->StartPacket(PacketBuffer::kData);
        WriteRecords(data.get(), typeList.get(), 0);
        data->FinishPacket();
        exchanger->SendPacket(*data);

        // The product information.
        modem->Status("Sending Product Info");
        dialog->StartAnimation(StatusDialog::kIconControl, kIconSendFirst, kIconSendLast);
        if (PacketBuffer* product = sheet.ProductInfoPacket()) exchanger->SendPacket(*product);

        // The fields, without the method buttons and the number.
        data->StartPacket(PacketBuffer::kData);
        WriteRecords(data.get(), &fields, SkipUnderscoreTags);
        data->FinishPacket();
        modem->Status("Sending your information");
        exchanger->SendPacket(*data);

        // The reply.
        dialog->StartAnimation(StatusDialog::kIconControl, kIconReceiveFirst, kIconReceiveLast);
        modem->Status("Receiving information");
        exchanger->ReceivePacket(*data, true, false, 0);

        // Hang up.
        dialog->StopAnimation(kIconModem);
        modem->HangUp();
        modem->Close();
        dialog->SetIcon(StatusDialog::kIconControl, kIconIdle);

        // The reply's commands, in the order received.
        data->SetLength(0);
        unsigned char* record = nullptr;
        while (NextCommand(data.get(), &record)) sheet.ExecutePageCommand(record);
        sheet.registrationSentFlag = 1;
        result = 1;
      }
    }
  } catch (...) {
    // The exchange gave out (or anything else did).
    modem->SetCancelled(false);
    modem->Status("Connection failed");
    Delay(options_.failurePause, clock);
    modem->HangUp();
    modem->Close();
    result = 0;
  }

  // Clean-up. Nothing of the call writes to the dialog or the trace
  // file once they are gone.
  InstallIdleCallback(nullptr, nullptr);
  modem->SetStatusOutput(nullptr);
  modem->SetTraceOutput(nullptr);
  modem->SetDumpOutput(nullptr);
  dialog.reset();
  sheet.UpdateWizardButtons();
  sheet.GetWindow().BringToFront();
  watched.reset();
  traceFile.reset();
  dump.reset();
  typeList.reset();
  data.reset();
  exchanger.reset();
  modem.reset();
  return result;
}
