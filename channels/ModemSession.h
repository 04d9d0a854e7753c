// One registration call to the registration service, for whoever runs it
// (the wizard sheet, through the modem channel): the session owns every
// object of the call and asks its host, through ModemSessionHost, only for
// what to send, where the reply's commands go and what to record.
//
// The session, in order: the status dialog with its animated icon; the
// line modem dialling the number (the list's _CAL, else the setting
// DefaultDialNumber, after the dial prefix dlpr) through the telephony
// line manager; the network login (PadLoginScript) when the number is a
// network number and the setting NetworkLoginEnabled switches it on (off,
// a network number goes straight to the exchange);
// the packet exchange (start signal, the record type "Register" or, after
// a completed session of the same wizard, "Order", the product information
// packet when the host has one, the fields without their '_' tags, the
// service's reply, which only a data packet is); the hang-up; then the
// reply's commands go to the host, in the order received. Every failure,
// every exception included (what it said goes to the trace), ends with
// the line dropped, "Connection Failed" or "Connection failed" in the
// status line and a result of kNotDelivered; the dialog is gone and the
// host told so on every path.
//
// A first name of "ModemDump" (any case) writes the protocol trace and the
// hex dump of the call to "ModemDump.txt" in the current folder, with a
// beep; otherwise both go to the host's trace output.
//
// UI thread only: the session waits in the stream's polling reads, which
// pump events (the dialog's Cancel, the telephony reports) and run the
// dialog's animation, and in waits that pump nothing but a screen
// reader's questions (the status line's spacing) or nothing at all (the
// pauses); the dialog is on the screen before the line is
// touched and paints each status as it is set, and the sheet takes no
// input until the dialog is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "formats/Clock.h"

namespace velko::formats {
class FieldList;
class FileSink;
class HexDumpSink;
class OutputSink;
class PacketBuffer;
}  // namespace velko::formats
namespace velko::modem {
class LineModem;
class PacketExchanger;
}  // namespace velko::modem
namespace velko::wizard {
class StatusDialog;
}  // namespace velko::wizard

namespace velko::ui {
class Dialog;
}

namespace velko::channels {

// What a session needs of the one who runs it.
class ModemSessionHost {
 public:
  virtual ~ModemSessionHost();

  // --- What to send -----------------------------------------------------------
  // True once a session of this host completed: the record type is "Order".
  virtual bool RegistrationSent() const = 0;
  // The finished product information packet, or nullptr for none.
  virtual velko::formats::PacketBuffer* ProductInfoPacket() = 0;
  // The number rule: true when `number` is a network access number.
  virtual bool IsNetworkNumber(const std::string& number) = 0;

  // --- Where the reply's commands go --------------------------------------------
  // One command record of the reply (as NextCommand gives it), in order.
  virtual void ExecuteCommand(const unsigned char* record) = 0;

  // --- What to record -----------------------------------------------------------
  // Before dialling: whether the number is a network number.
  virtual void RecordNetworkCall(bool network) = 0;
  // After a complete exchange, once its commands have run.
  virtual void RecordRegistrationSent() = 0;

  // --- Its windows and its trace --------------------------------------------------
  // The window that owns the status dialog (nullptr: none).
  virtual velko::ui::Dialog* DialogOwner() = 0;
  // Where the protocol trace and the hex dump go without the trace file;
  // may be null.
  virtual velko::formats::OutputSink* TraceOutput() = 0;
  // The session is over and its dialog gone, whatever the result.
  virtual void SessionEnded() = 0;
};

class ModemSession {
 public:
  struct Options {
    // Tenths of a second each status text stays before the next replaces
    // it, and of the pause that shows a failure.
    int16_t statusSpacing = 17;
    long failurePause = 25;
    // The clock of every wait of the session: the stream's polls, the line
    // manager's, the pauses, the status spacing and the icon's animation
    // (nullptr: the real clock).
    velko::formats::Clock* clock = nullptr;
    // Sees each status text the session writes, in order (a log, a test).
    std::function<void(const std::string&)> statusWatcher;
  };

  ModemSession(ModemSessionHost& host, Options options);
  // The status dialog first (when Run has not closed it), then the call's
  // objects in the reverse order of their making.
  ~ModemSession();
  ModemSession(const ModemSession&) = delete;
  ModemSession& operator=(const ModemSession&) = delete;

  // The session with `fields`, once per object. Returns kDelivered when
  // the service's reply came (its commands have gone to the host),
  // kNotDelivered when the call failed or was cancelled.
  int Run(const velko::formats::FieldList& fields);

 private:
  // The steps of Run, in their order.
  void OpenStatusDialog();
  void MakeCallObjects(const std::string& device);
  void RouteOutputs(const velko::formats::FieldList& fields);
  std::string NumberToDial(const velko::formats::FieldList& fields);
  int Call(const std::string& number, const velko::formats::FieldList& fields);
  void ClearLineAfterConnecting();
  bool LogIn();
  void Exchange(const velko::formats::FieldList& fields);
  void SendRecordType();
  void SendFields(const velko::formats::FieldList& fields);
  void ReceiveReply();
  void HangUpAfterReply();
  void RunReplyCommands();
  int FailedCall();
  // An exception ended the call; `why` goes to the trace.
  int AbortedCall(const std::string& why);
  void CloseStatusDialog();

  void Status(const char* text);
  void ShowIcon(int iconId);

  ModemSessionHost& host_;
  const Options options_;
  velko::formats::Clock& clock_;
  bool networkCall_ = false;

  // The call's objects, in the order they are made.
  std::unique_ptr<velko::wizard::StatusDialog> dialog_;
  std::unique_ptr<velko::formats::OutputSink> watchedStatus_;  // only with a status watcher
  velko::formats::OutputSink* status_ = nullptr;  // the dialog's status line, or the watched one
  std::unique_ptr<velko::modem::LineModem> modem_;
  std::unique_ptr<velko::modem::PacketExchanger> exchanger_;
  std::unique_ptr<velko::formats::PacketBuffer> data_;
  std::unique_ptr<velko::formats::FieldList> typeList_;
  std::unique_ptr<velko::formats::HexDumpSink> dump_;
  std::unique_ptr<velko::formats::FileSink> traceFile_;
};

}  // namespace velko::channels
