// Streams on a serial handle: SerialPort opens and configures a port by
// name (2400 baud, 8N1, DTR on, no output flow control; reads return what
// is waiting, writes may take 15 ms per byte plus 100 ms); LineSerialPort
// takes its handle from a telephony call instead (LineManager).
//
// Read and write failures of the system show "An Error Occurred" with the
// system's text and return kStreamFailed; the caller's retries decide.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "modem/CommStream.h"
#include "modem/LineManager.h"

namespace velko::modem {

class SerialPort : public CommStream {
 public:
  explicit SerialPort(std::string_view portName = {});
  ~SerialPort() override;

  // 0 when the port opened and was configured; kStreamFailed otherwise.
  int Open() override;
  int Close() override;
  int WriteRaw(const void* bytes, long count) override;
  int ReadRaw(void* buffer, long count, long* read) override;
  long BytesWaiting() override;
  int ResetDevice(int baudIndex = -1) override;

  // Writes the five status lines to `sink` (nothing without sink or handle).
  virtual void DumpModemStatus(velko::formats::OutputSink* sink);
  // 0 when configured; kStreamFailed without a handle or when the driver
  // refuses.
  virtual int ConfigurePort();

  // Baud table index 0..5 (1200 ... 38400). Returns 0; kStreamFailed for an index
  // outside the table. Without a handle it does nothing.
  int SetBaud(int index);

  // Baud of table index `index`, or 0 outside the table.
  static long BaudOfIndex(int index);

  const velko::serial::PortState& AcceptedState() const { return accepted_; }

 protected:
  void ReportFailure(int err);

  velko::serial::WriteTimeouts writeTimeouts_{};
  velko::serial::PortState accepted_{};
};

class LineSerialPort : public SerialPort {
 public:
  explicit LineSerialPort(std::string_view portName = {});
  ~LineSerialPort() override;

  // Open's result when no call came about (the line manager's reports say
  // why).
  static constexpr int kNoCall = 1;

  // InitLine, then MakeCall(dial string); 0 with the call's handle, else
  // kNoCall.
  int Open() override;
  void SetTraceOutput(velko::formats::OutputSink* sink) override;
  // Also the line manager's clock.
  void SetClock(velko::formats::Clock* clock) override;

  // Passed to the line manager's connection wait.
  virtual void SetCancelFlagAddress(std::atomic<int>* flag);
  // Sets the cancel flag and lets go of the handle.
  virtual void LineDropped();

  LineManager& Manager() { return *manager_; }

 protected:
  // Takes a copy of the connected call's handle as the stream's own.
  bool TakeCallHandle();

  std::unique_ptr<LineManager> manager_;

 private:
  static void OnLineNotice(int code, const char* text, void* context);
};

}  // namespace velko::modem
