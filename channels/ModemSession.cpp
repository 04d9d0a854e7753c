#include "channels/ModemSession.h"

#include <atomic>
#include <cctype>
#include <exception>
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
#include "wizard/RegistrationChannel.h"
#include "wizard/StatusDialog.h"

namespace velko::channels {

using namespace velko::wizard;

using namespace velko::modem;

using namespace velko::formats;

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

ModemSessionHost::~ModemSessionHost() = default;

ModemSession::ModemSession(ModemSessionHost& host, Options options)
    : host_(host),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : velko::formats::Clock::Real()) {}

ModemSession::~ModemSession() {
  if (dialog_) CloseStatusDialog();
}

int ModemSession::Run(const FieldList& fields) {
  const std::string device = fields.GetValue("CmDv").Text();
  OpenStatusDialog();
  MakeCallObjects(device);
  RouteOutputs(fields);
  const std::string number = NumberToDial(fields);
  int result = kNotDelivered;
  try {
    result = Call(number, fields);
  } catch (const std::exception& e) {
    // The exchange gave out (or anything else did): the call ends, and the
    // trace keeps why.
    result = AbortedCall(e.what());
  } catch (...) {
    result = AbortedCall("an exception of unknown type");
  }
  CloseStatusDialog();
  host_.SessionEnded();
  return result;
}

// The status dialog, the cancel flag, the animation and the status line.
void ModemSession::OpenStatusDialog() {
  dialog_ = std::make_unique<StatusDialog>(StatusDialog::kTemplateId, host_.DialogOwner());
  dialog_->SetClock(&clock_);
  dialog_->CreateWindow();
  std::atomic<int>& cancel = GlobalCancelFlag();
  cancel = 0;
  dialog_->SetCancelFlag(&cancel);
  InstallIdleCallback(&StatusDialog::AnimationTickCallback, dialog_.get());
  StatusTextSink* statusLine = dialog_->CreateStatusSink(StatusDialog::kStatusControl);
  statusLine->SetOverwrite(true);
  statusLine->SetSpacing(options_.statusSpacing);
  statusLine->SetClock(&clock_);
  status_ = statusLine;
  if (options_.statusWatcher) {
    watchedStatus_ = std::make_unique<WatchedStatus>(statusLine, options_.statusWatcher);
    status_ = watchedStatus_.get();
  }
}

// The line modem on the port, watching the cancel flag; the exchange on
// it, the data packet and the record type's list.
void ModemSession::MakeCallObjects(const std::string& device) {
  modem_ = std::make_unique<LineModem>(device);
  modem_->SetClock(&clock_);
  UseWindowMessageBoxes(*modem_);
  modem_->SetCancelFlagAddress(&GlobalCancelFlag());
  exchanger_ = std::make_unique<PacketExchanger>(false, modem_.get());
  data_ = std::make_unique<PacketBuffer>(PacketBuffer::kData);
  typeList_ = std::make_unique<FieldList>();
}

// Where the stream reports; the trace switch. A trace file that cannot be
// created loses the trace.
void ModemSession::RouteOutputs(const FieldList& fields) {
  modem_->SetStatusOutput(status_);
  modem_->SetTraceOutput(host_.TraceOutput());
  dump_ = std::make_unique<HexDumpSink>();
  dump_->SetTarget(host_.TraceOutput());
  traceFile_ = std::make_unique<FileSink>();
  if (EqualsIgnoringCase(fields.GetValue("FNAM").Text(), kTraceSwitch)) {
    traceFile_->Open(kTraceFileName);
    dump_->SetTarget(traceFile_.get());
    modem_->SetTraceOutput(traceFile_.get());
    velko::ui::Beep();
  }
  modem_->SetDumpOutput(dump_.get());
}

// _CAL or the default, the network check, then the prefix.
std::string ModemSession::NumberToDial(const FieldList& fields) {
  std::string number = velko::settings::Current().Get(velko::settings::kDefaultDialNumber);
  if (const FieldRecord* call = fields.Find("_CAL")) number = call->Text();
  networkCall_ = host_.IsNetworkNumber(number);
  host_.RecordNetworkCall(networkCall_);
  if (const FieldRecord* prefix = fields.Find("dlpr")) number = prefix->Text() + number;
  return number;
}

int ModemSession::Call(const std::string& number, const FieldList& fields) {
  Status("Checking for modem");
  ShowIcon(kIconModem);
  if (!modem_->Dial(number.c_str())) return FailedCall();
  ClearLineAfterConnecting();
  if (networkCall_) {
    if (!LogIn()) return FailedCall();
    ShowIcon(kIconNetwork);
  }
  Exchange(fields);
  HangUpAfterReply();
  RunReplyCommands();
  host_.RecordRegistrationSent();
  return kDelivered;
}

// Connected: clear what the modem sent after connecting.
void ModemSession::ClearLineAfterConnecting() {
  ShowIcon(kIconConnected);
  modem_->Trace("Before Flush");
  Delay(5, clock_);
  modem_->Toss(10, 0);
  modem_->Trace("After Flush");
}

// The network login on a connected call to a network number (nothing when
// the modem's login switch is off).
bool ModemSession::LogIn() {
  return PadLoginScript(modem_.get()).Run() == 0;
}

// The service's start signal, the record type, the product information,
// the fields and the reply.
void ModemSession::Exchange(const FieldList& fields) {
  exchanger_->StartExchange();
  modem_->Trace("After Exchg");
  SendRecordType();
  Status("Sending Product Info");
  dialog_->StartAnimation(StatusDialog::kIconControl, kIconSendFirst, kIconSendLast);
  if (PacketBuffer* product = host_.ProductInfoPacket()) exchanger_->SendPacket(*product);
  SendFields(fields);
  ReceiveReply();
}

// The one record writes itself into the packet, with no end record after
// it: "TYPE:Register" and its zero byte, as every wizard in the field
// sends it.
void ModemSession::SendRecordType() {
  typeList_->Set("TYPE", host_.RegistrationSent() ? "Order" : "Register");
  data_->StartPacket(PacketBuffer::kData);
  typeList_->At(0).AppendTo(*data_);
  data_->FinishPacket();
  exchanger_->SendPacket(*data_);
}

// The fields, without the method buttons and the number.
void ModemSession::SendFields(const FieldList& fields) {
  data_->StartPacket(PacketBuffer::kData);
  WriteRecords(data_.get(), &fields, SkipUnderscoreTags);
  data_->FinishPacket();
  Status("Sending your information");
  exchanger_->SendPacket(*data_);
}

// Only a data packet is the reply: a stray 'Y' or 'N' before it (one
// duplicated or held up on a noisy line) is answered 'N' like a damaged
// packet, and the reply that follows is taken.
void ModemSession::ReceiveReply() {
  dialog_->StartAnimation(StatusDialog::kIconControl, kIconReceiveFirst, kIconReceiveLast);
  Status("Receiving information");
  exchanger_->ReceivePacket(*data_, true, true, 0);
}

void ModemSession::HangUpAfterReply() {
  dialog_->StopAnimation(kIconModem);
  modem_->HangUp();
  modem_->Close();
  ShowIcon(kIconIdle);
}

// The reply's commands, in the order received.
void ModemSession::RunReplyCommands() {
  data_->SetLength(0);
  unsigned char* record = nullptr;
  while (NextCommand(data_.get(), &record)) host_.ExecuteCommand(record);
}

// A dial or a network login that failed.
int ModemSession::FailedCall() {
  modem_->HangUp();
  Status("Connection Failed");
  Delay(options_.failurePause, clock_);
  modem_->Close();
  return kNotDelivered;
}

int ModemSession::AbortedCall(const std::string& why) {
  modem_->Trace(("Connection failed: " + why).c_str());
  modem_->SetCancelled(false);
  Status("Connection failed");
  Delay(options_.failurePause, clock_);
  modem_->HangUp();
  modem_->Close();
  return kNotDelivered;
}

// Nothing of the call writes to the dialog or the trace file once they
// are gone; what the user pressed during the call is spent while the
// dialog still blocks the sheet. The rest of the call's objects go with
// the session.
void ModemSession::CloseStatusDialog() {
  InstallIdleCallback(nullptr, nullptr);
  if (modem_) {
    modem_->SetStatusOutput(nullptr);
    modem_->SetTraceOutput(nullptr);
    modem_->SetDumpOutput(nullptr);
  }
  if (dialog_) dialog_->SpendQueuedInput();
  dialog_.reset();
}

void ModemSession::Status(const char* text) {
  modem_->Status(text);
}

void ModemSession::ShowIcon(int iconId) {
  dialog_->SetIcon(StatusDialog::kIconControl, iconId);
}

}  // namespace velko::channels
