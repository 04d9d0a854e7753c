// One direction of a call's line at a given speed, apart from any I/O: the
// modem emulator queues here the bytes it carries and takes each one when
// it has crossed the line, so a program on the pseudo-terminal sees the
// pace of a real line and not the pace of the loopback.
//
// A byte takes 10 bit times (start bit, 8 data bits, stop bit). While the
// line is busy the bytes follow each other on a schedule counted from the
// start of the run, byte j due (j + 1) * 10 / baud seconds after it, so
// the pace holds however long the transfer and however late the caller
// comes to take them; a line that has fallen idle starts a new run when
// the next byte comes. Time is given by the caller (microseconds on any
// steady clock), so the schedule is tested without waiting.
//
// Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velko::emulator {

// The speeds a line can be paced at.
inline constexpr long kLowestLineBaud = 110;
inline constexpr long kHighestLineBaud = 115200;

class LinePacer {
 public:
  // baud 0: not paced, every byte is due as soon as it is queued.
  explicit LinePacer(long baud = 0);

  long Baud() const { return baud_; }
  bool Paced() const { return baud_ > 0; }

  // Queues bytes handed to the line at `nowUs`, behind those queued before.
  void Push(std::string_view bytes, int64_t nowUs);
  // Takes the bytes that have wholly crossed the line by `nowUs`, in order.
  std::string TakeDue(int64_t nowUs);
  // When the first queued byte will have crossed; -1 with nothing queued.
  int64_t NextDueUs() const;
  size_t Queued() const { return queue_.size() - head_; }
  // True while a second of the line's time (at least 256 bytes) waits:
  // the source is not read until the line has taken some, as a modem
  // holds off its sender when its buffer fills.
  bool Full() const;
  // Forgets what is queued (the call ended).
  void Clear();

 private:
  // When byte `index` of the current run will have crossed.
  int64_t DueOf(uint64_t index) const;

  long baud_;
  int64_t runStartUs_ = 0;
  uint64_t runBytes_ = 0;  // bytes of the run so far, taken and queued
  std::string queue_;
  size_t head_ = 0;  // queue_[head_] is the first byte not yet taken
};

}  // namespace velko::emulator
