#include "tools/modem-emulator/LinePacer.h"

#include <algorithm>

namespace velko::emulator {

namespace {

constexpr int64_t kBitTimesUs = 10 * 1000 * 1000;  // 10 bit times, in microseconds x baud

}  // namespace

LinePacer::LinePacer(long baud) : baud_(baud > 0 ? baud : 0) {}

int64_t LinePacer::DueOf(uint64_t index) const {
  // (index + 1) * 10 / baud seconds, rounded up to the microsecond, split
  // so that no product can overflow however long the run.
  const auto b = static_cast<uint64_t>(baud_);
  const uint64_t bytes = index + 1;
  const uint64_t whole = (bytes / b) * static_cast<uint64_t>(kBitTimesUs);
  const uint64_t part = ((bytes % b) * static_cast<uint64_t>(kBitTimesUs) + b - 1) / b;
  return runStartUs_ + static_cast<int64_t>(whole + part);
}

void LinePacer::Push(std::string_view bytes, int64_t nowUs) {
  if (bytes.empty()) return;
  if (Queued() == 0) {
    // The line is idle (every byte queued before has crossed): a new run.
    queue_.clear();
    head_ = 0;
    runStartUs_ = nowUs;
    runBytes_ = 0;
  }
  queue_.append(bytes.data(), bytes.size());
  runBytes_ += bytes.size();
}

std::string LinePacer::TakeDue(int64_t nowUs) {
  size_t n = Queued();
  if (n == 0) return {};
  if (Paced()) {
    const uint64_t first = runBytes_ - n;  // run index of queue_[head_]
    // Due times grow with the index: find the first byte not yet due.
    size_t lo = 0, hi = n;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (DueOf(first + mid) <= nowUs) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    n = lo;
  }
  std::string due = queue_.substr(head_, n);
  head_ += n;
  if (head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  } else if (head_ >= 4096 && head_ * 2 >= queue_.size()) {
    queue_.erase(0, head_);
    head_ = 0;
  }
  return due;
}

int64_t LinePacer::NextDueUs() const {
  const size_t n = Queued();
  if (n == 0) return -1;
  if (!Paced()) return 0;
  return DueOf(runBytes_ - n);
}

bool LinePacer::Full() const {
  if (!Paced()) return false;
  return Queued() >= std::max<size_t>(256, static_cast<size_t>(baud_ / 10));
}

void LinePacer::Clear() {
  queue_.clear();
  head_ = 0;
  runBytes_ = 0;
}

}  // namespace velko::emulator
