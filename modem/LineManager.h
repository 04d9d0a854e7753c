// The telephony line of a modem call: opens the line through the line
// mapper, places a data-modem call, waits up to 50 seconds for the
// connection while pumping events (the provider's reports arrive through
// the callback then), turns call-state reports into status texts for the
// notifier, and drops and closes everything again.
//
// One current LineManager per process is the callback's target (set by the
// constructor, cleared by the destructor), and one notifier receives status
// texts and the code 68 ('D'): the line has been dropped. Both are
// process-wide because the provider's callback names no manager.
//
// The connection wait is 50 s; the setting "LineManager.ConnectTimeoutMs"
// shortens it (tests only).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/Clock.h"
#include "formats/OutputSink.h"
#include "platform/serial/Serial.h"
#include "platform/telephony/Telephony.h"

namespace velko::modem {

inline constexpr int kLineDroppedCode = 68;

// Receives either a status text (code 0) or the code 68 with no text.
using LineNotifier = void (*)(int code, const char* text, void* context);

// Shows "A phone line could not be opened" (default title, OK). A manager
// without one writes to standard error.
using LineMessageBox = void (*)(const std::string& text);

class LineManager {
 public:
  LineManager();
  virtual ~LineManager();
  LineManager(const LineManager&) = delete;
  LineManager& operator=(const LineManager&) = delete;

  // Places the call and waits for the connection; true with a comm handle.
  virtual bool MakeCall(const char* number);
  // Opens the line when none is open; true when a line is open.
  virtual bool InitLine();

  // Hangs up the call (guarded against re-entry from the callback).
  void Drop();
  // Drop, then close the line and shut the telephony session down.
  void Shutdown();

  // The connected call's handle (owned by the manager), or kNoHandle.
  velko::serial::Handle CommHandle() const { return commHandle_; }
  void SetCancelFlag(std::atomic<int>* flag) { cancelFlag_ = flag; }
  void SetTraceOutput(velko::formats::OutputSink* sink) { trace_ = sink; }
  // The clock of the connection wait and of the pauses of a hang-up;
  // nullptr gives the real clock.
  void SetClock(velko::formats::Clock* clock) {
    clock_ = clock ? clock : &velko::formats::Clock::Real();
  }
  // Where "A phone line could not be opened" goes (nullptr: standard error).
  void SetMessageBox(LineMessageBox box) { messageBox_ = box; }
  void SetVerbose(bool on) { verbose_ = on; }

  static void SetNotifier(LineNotifier notifier, void* context);
  static LineManager* Current();

  // The error text of a telephony result.
  static std::string ErrorText(int32_t result);
  // The status text of a disconnect reason.
  static const char* DisconnectReason(uint32_t mode);

  // Read-only views of the state (for the session and for tests).
  uint32_t LastCallState() const { return lastCallState_; }
  int32_t LastReply() const { return lastReply_; }
  bool Finished() const { return finished_; }
  bool StateSeen() const { return stateSeen_; }
  bool HandleRequested() const { return handleRequested_; }
  bool ReplyReceived() const { return replyReceived_; }
  HLINEAPP LineApp() const { return lineApp_; }
  HLINE Line() const { return line_; }
  HCALL Call() const { return call_; }

  // The provider's callback; forwards to the current manager.
  static void CallbackFunc(uint32_t device, uint32_t message, uintptr_t instance, uintptr_t p1,
                           uintptr_t p2, uintptr_t p3);

 private:
  void OnMessage(uint32_t device, uint32_t message, uintptr_t p1, uintptr_t p2, uintptr_t p3);
  void OnCallState(uint32_t state, uint32_t mode, uint32_t privilege);
  bool WaitForConnection();
  void Notify(const char* text);
  void NotifyDropped();
  void TraceLine(const std::string& text);
  void TraceF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void CloseCommHandle();
  LINECALLPARAMS* Params();

  HLINEAPP lineApp_ = 0;
  HLINE line_ = 0;
  HCALL call_ = 0;
  std::vector<uint32_t> params_;  // 1136 bytes once made
  std::vector<uint32_t> callStatus_;
  velko::serial::Handle commHandle_ = velko::serial::kNoHandle;
  uint32_t lastCallState_ = 0;
  int32_t lastReply_ = 0;
  bool stateSeen_ = false;
  bool handleRequested_ = false;
  bool replyReceived_ = false;
  bool finished_ = false;
  bool dropping_ = false;
  std::atomic<int>* cancelFlag_ = nullptr;
  velko::formats::Clock* clock_ = &velko::formats::Clock::Real();
  LineMessageBox messageBox_ = nullptr;
  bool verbose_ = false;
  velko::formats::OutputSink* trace_ = nullptr;
};

}  // namespace velko::modem
