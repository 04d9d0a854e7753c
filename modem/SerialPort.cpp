#include "modem/SerialPort.h"

#include <cerrno>
#include <cstdio>

namespace velko::modem {

using namespace velko::formats;

namespace serial = velko::serial;

namespace {
constexpr long kBaudTable[] = {1200, 2400, 4800, 9600, 19200, 38400};
}

SerialPort::SerialPort(std::string_view portName) : CommStream(portName) {}

SerialPort::~SerialPort() = default;

// Index 3 gives 9600; index 6 or -1 gives 0, which SetBaud takes as no such rate.
long SerialPort::BaudOfIndex(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kBaudTable))) return 0;
  return kBaudTable[index];
}

int SerialPort::Open() {
  std::string name = PortName();
  if (name.empty()) name = "COM1:";
  handle_ = serial::Open(name);
  // A failed open is handled in ConfigurePort, which reads errno, so nothing that may change errno
  // should come between the two calls.
  return ConfigurePort();
}

// May be called again on a closed port: the second call changes nothing, not even cancel_.
int SerialPort::Close() {
  if (handle_ != serial::kNoHandle) {
    serial::Close(handle_);
    handle_ = serial::kNoHandle;
    cancel_ = false;
  }
  return 0;
}

void SerialPort::ReportFailure(int err) {
  if (!reportErrors_) return;
  if (status_) {
    // WriteLastError takes no argument, so the code is put back into errno, which later calls may
    // have changed.
    errno = err;
    status_->WriteLastError();
  } else {
    ShowErrorBox(serial::ErrorText(err));
  }
}

int SerialPort::ConfigurePort() {
  if (handle_ == serial::kNoHandle) {
    ReportFailure(errno ? errno : ENOENT);
    return kStreamFailed;
  }
  if (reportErrors_ && status_) DumpModemStatus(status_);
  serial::PortState state;
  if (!serial::GetState(handle_, &state)) {
    int err = errno;
    Close();
    ReportFailure(err);
    return kStreamFailed;
  }
  if (!serial::SetUpModemLine(handle_, state, &accepted_)) return kStreamFailed;
  writeTimeouts_ = serial::WriteTimeouts{15, 100};
  return 0;
}

int SerialPort::WriteRaw(const void* bytes, long count) {
  bool failed = false;
  if (handle_ != serial::kNoHandle && count > 0) {
    if (serial::Write(handle_, bytes, static_cast<size_t>(count), writeTimeouts_)) {
      if (dump_) dump_->Dump("Sent", bytes, count, ElapsedSeconds());
    } else {
      ShowErrorBox(serial::ErrorText(errno));
      failed = true;
    }
  }
  if (Yield()) cancel_ = true;
  if (cancel_) return kStreamCancelled;
  return failed ? kStreamFailed : 0;
}

int SerialPort::ReadRaw(void* buffer, long count, long* read) {
  *read = 0;
  long n = BytesWaiting();
  if (n > 0 && count > 0 && handle_ != serial::kNoHandle) {
    long want = n < count ? n : count;
    TraceF("\nAbout to Read %ld   @ %ld", want, ElapsedSeconds());
    long got = serial::ReadAvailable(handle_, buffer, static_cast<size_t>(want));
    if (got < 0) {
      ShowErrorBox(serial::ErrorText(errno));
      return kStreamFailed;
    }
    TraceF("Finished Reading %ld   @ %ld", got, ElapsedSeconds());
    // Only the bytes that arrived are dumped.
    if (dump_) dump_->Dump("Rcvd", buffer, got, ElapsedSeconds());
    *read = got;
    return 0;
  }
  if (Yield()) cancel_ = true;
  return 0;
}

// Errors count as nothing waiting. The two that mean the handle is useless also drop it, so later
// calls skip the device.
long SerialPort::BytesWaiting() {
  if (handle_ == serial::kNoHandle) return 0;
  long n = serial::BytesWaiting(handle_);
  if (n >= 0) return n;
  if (errno == EBADF) {
    // Not closed here, since the descriptor's number may by now belong to another open file.
    handle_ = serial::kNoHandle;  // no longer open: forget it
  } else if (errno == EIO) {
    // The other side hung up: the handle is dead.
    serial::Close(handle_);
    handle_ = serial::kNoHandle;
  }
  return 0;
}

// The index plays no part; clearing cancel_ is what lets a cancelled stream be used again.
int SerialPort::ResetDevice(int /*baudIndex*/) {
  if (handle_ != serial::kNoHandle) serial::ClearError(handle_);
  cancel_ = false;
  return 0;
}

void SerialPort::DumpModemStatus(OutputSink* sink) {
  if (!sink || handle_ == serial::kNoHandle) return;
  uint32_t bits = 0;
  serial::ModemStatus(handle_, &bits);
  serial::PortState st;
  if (!serial::GetState(handle_, &st)) {
    // Not a terminal (a socket line): nothing to report but zeros.
    st.baud = 0;
    st.dtrControl = serial::kLineDisable;
    st.rtsControl = serial::kLineDisable;
  }
  char line[128];
  // Each flag is reduced to 0 or 1: with only kCts and kRlsd set, the line reads CTS 1, DSR 0,
  // Ring 0, RcvLine 1.
  std::snprintf(line, sizeof line, "CTS %d  DSR %d   Ring %d   RcvLine %d",
                (bits & serial::kCts) ? 1 : 0, (bits & serial::kDsr) ? 1 : 0,
                (bits & serial::kRing) ? 1 : 0, (bits & serial::kRlsd) ? 1 : 0);
  sink->WriteText(line, true);
  std::snprintf(line, sizeof line, "Baud  %ld ", st.baud);
  sink->WriteText(line, true);
  std::snprintf(line, sizeof line, "Parity  %d   OutCTS %d   OutDSR %d  ", st.parity,
                st.outxCtsFlow ? 1 : 0, st.outxDsrFlow ? 1 : 0);
  sink->WriteText(line, true);
  std::snprintf(line, sizeof line, "DTR ctrl %d   sensitivity %d", st.dtrControl,
                st.dsrSensitivity ? 1 : 0);
  sink->WriteText(line, true);
  std::snprintf(line, sizeof line, "XOnOff Out %d  XonOff In %d   RTS %d", st.outX ? 1 : 0,
                st.inX ? 1 : 0, st.rtsControl);
  sink->WriteText(line, true);
}

int SerialPort::SetBaud(int index) {
  long baud = BaudOfIndex(index);
  if (baud == 0) return kStreamFailed;
  if (handle_ == serial::kNoHandle) return 0;
  serial::PortState st;
  if (serial::GetState(handle_, &st)) serial::SetBaud(handle_, baud);
  if (trace_) {
    Trace("Set Baud to ");
    char digit[2] = {static_cast<char>('0' + index), 0};
    Trace(digit);
  }
  return 0;
}

LineSerialPort::LineSerialPort(std::string_view portName)
    : SerialPort(portName), manager_(std::make_unique<LineManager>()) {
  LineManager::SetNotifier(&LineSerialPort::OnLineNotice, this);
}

LineSerialPort::~LineSerialPort() {
  // The manager goes first, while the notifier still points at a live object; the notifier is then
  // cleared before this object is gone.
  manager_.reset();
  LineManager::SetNotifier(nullptr, nullptr);
}

void LineSerialPort::OnLineNotice(int code, const char* text, void* context) {
  auto* self = static_cast<LineSerialPort*>(context);
  if (code == kLineDroppedCode) {
    self->LineDropped();
  } else if (text) {
    self->Status(text);
  }
}

bool LineSerialPort::TakeCallHandle() {
  serial::Handle h = manager_->CommHandle();
  if (h == serial::kNoHandle) return false;
  // The stream keeps its own copy, so the stream and the line each close
  // exactly the descriptor they hold.
  serial::Handle copy = serial::Duplicate(h);
  if (copy == serial::kNoHandle) return false;
  if (handle_ != serial::kNoHandle) serial::Close(handle_);
  handle_ = copy;
  writeTimeouts_ = serial::WriteTimeouts{15, 100};
  return true;
}

int LineSerialPort::Open() {
  if (!manager_->InitLine()) return kNoCall;
  if (!manager_->MakeCall(dialString_.c_str())) return kNoCall;
  return TakeCallHandle() ? 0 : kNoCall;
}

void LineSerialPort::SetTraceOutput(OutputSink* sink) {
  SerialPort::SetTraceOutput(sink);
  manager_->SetTraceOutput(sink);
}

// Goes to the manager alone; the stream's own cancel_ is a separate flag.
void LineSerialPort::SetCancelFlagAddress(std::atomic<int>* flag) {
  manager_->SetCancelFlag(flag);
}

void LineSerialPort::SetClock(velko::formats::Clock* clock) {
  SerialPort::SetClock(clock);
  manager_->SetClock(clock);
}

void LineSerialPort::LineDropped() {
  // Close is not used below because it would clear this flag again, and the operation in progress
  // would miss the drop.
  cancel_ = true;
  // The handle is the stream's own copy of the dead line's: release it.
  if (handle_ != serial::kNoHandle) serial::Close(handle_);
  handle_ = serial::kNoHandle;
}

}  // namespace velko::modem
