// DescriptorStream: the byte stream of a call on plain file descriptors,
// for the service's end of a call: a connected TCP socket, the two pipes
// of standard input and output, a pseudo-terminal or a serial device
// answering a ring.
//
// It reads from one descriptor and writes to another (often the same).
// Reads take only what is waiting and never block; when nothing waits,
// and after every write, the stream calls Yield like every stream (in a
// program without a Qt application that pumps nothing).
//
// A call ends for good when the other side hangs up (end of file, a
// pseudo-terminal whose other side is gone, a write refused), when the
// session's deadline passes, or when the stop flag it watches is raised:
// the stream then lets go of its descriptors and sets its cancel flag at
// every raw read and write, so the waiting operations return
// kStreamCancelled within one poll and the packet exchange gives up.
// DropReason() says which.
// Nothing here touches process-wide state, so every session thread runs
// its own stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "modem/CommStream.h"

namespace velko::modem {

class DescriptorStream : public CommStream {
 public:
  // A stream that Open() connects to the device named `portName`.
  explicit DescriptorStream(std::string_view portName = {});
  // A stream on descriptors already open: reads `in`, writes `out` (may be
  // the same descriptor). Both are made non-blocking; the stream closes
  // them when `owned` is set.
  DescriptorStream(int in, int out, bool owned);
  ~DescriptorStream() override;

  // Opens the port name as a terminal device: raw, 2400 baud, 8N1, DTR
  // raised, no flow control. 0 when open; kStreamFailed (errno set) when
  // the device cannot be opened or is not a terminal.
  int Open() override;
  // Lets go of the descriptors (closing owned ones) and clears the cancel
  // flag; returns 0.
  int Close() override;
  // 0, kStreamFailed when the bytes could not all be written (the call
  // counts as dropped), kStreamCancelled when cancelled.
  int WriteRaw(const void* bytes, long count) override;
  // 0 with the count in *read; never blocks.
  int ReadRaw(void* buffer, long count, long* read) override;
  long BytesWaiting() override;
  // Clears the cancel flag (a dropped call stays dropped).
  int ResetDevice(int baudIndex = -1) override;

  // After `processClockMs` (ProcessClockMs() scale) the call counts as
  // dropped, for `reason` (empty: "the session's time limit ran out"); 0
  // removes the deadline.
  void SetDeadline(int64_t processClockMs, std::string reason = {}) {
    deadline_ = processClockMs;
    deadlineReason_ = reason.empty() ? "the session's time limit ran out" : std::move(reason);
  }
  int64_t Deadline() const { return deadline_; }
  // Raised (by another thread) when the program is stopping; may be null.
  void SetStopFlag(const std::atomic<bool>* flag) { stop_ = flag; }
  // Raises (true) or lowers DTR on a terminal device; true on devices
  // without control lines.
  bool SetDtr(bool on);

  // True once the call has ended for good; DropReason() names the cause:
  // "the caller hung up", "the session's time limit ran out" (or the
  // deadline's own reason), "the service is stopping", or the system's
  // text of a failed write.
  bool Dropped() const { return !dropReason_.empty(); }
  const std::string& DropReason() const { return dropReason_; }
  long long BytesIn() const { return bytesIn_; }
  long long BytesOut() const { return bytesOut_; }
  int OutHandle() const { return out_; }
  // Drops the call when the deadline passed or the stop flag is up;
  // true when the call is (now) dropped.
  bool CheckGuards();

 private:
  // Ends the call (first reason wins) and sets the cancel flag.
  void Drop(const std::string& reason);
  void Release();

  int out_ = -1;
  bool owned_ = true;
  int64_t deadline_ = 0;
  std::string deadlineReason_;
  const std::atomic<bool>* stop_ = nullptr;
  std::string dropReason_;
  long long bytesIn_ = 0;
  long long bytesOut_ = 0;
};

}  // namespace velko::modem
