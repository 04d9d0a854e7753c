#include "modem/CommStream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/settings/Secrets.h"
#include "resources/Resources.h"

namespace velko::modem {

using namespace velko::formats;

CommStream::CommStream(std::string_view portName) {
  bufferSize_ = 1024;
  // ResetState empties portName_, so it has to run before the name is stored.
  CommStream::ResetState();
  unsigned char name[256];
  size_t n = portName.size() > 255 ? 255 : portName.size();
  name[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(name + 1, portName.data(), n);
  CommStream::SetPortName(name);
}

CommStream::~CommStream() {
  if (handle_ != velko::serial::kNoHandle) velko::serial::Close(handle_);
  handle_ = velko::serial::kNoHandle;
}

void CommStream::SetPortName(const unsigned char* text) {
  if (!text) {
    portName_[0] = 0;
    return;
  }
  // The count byte is at most 255, so at most 256 bytes are copied, exactly the size of portName_.
  std::memcpy(portName_, text, static_cast<size_t>(text[0]) + 1);
}

std::string CommStream::PortName() const {
  return std::string(reinterpret_cast<const char*>(portName_ + 1), portName_[0]);
}

int CommStream::Write(const void* bytes, long count) {
  return WriteRaw(bytes, count);
}

int CommStream::WritePascal(const unsigned char* text) {
  // A null text still goes down as an empty write, so the cancel check a derived stream makes on
  // each write happens here too.
  if (!text) return WriteRaw(nullptr, 0);
  return WriteRaw(text + 1, text[0]);
}

// Only empty polls in a row count as idle, because an arrival sets the counter back to zero. With
// idleLimit 2, the third empty poll in a row makes idle 3 and ends the wait.
long CommStream::ReadFull(void* buffer, long count, long idleLimit) {
  auto* out = static_cast<unsigned char*>(buffer);
  long total = 0;
  long idle = 0;
  if (count <= 0) return 0;
  do {
    long got = 0;
    ReadRaw(out + total, count - total, &got);
    if (got > 0) {
      total += got;
      if (total >= count) return total;
      idle = 0;
    } else {
      if (cancel_) return kStreamCancelled;
      DelayOrReadable(1, handle_, *time_);
      ++idle;
    }
  } while (idle <= idleLimit);
  if (reportErrors_ && trace_) trace_->WriteText("**** Timed out in stream ****\r", false);
  // A full read has already returned, so total is below count here and the zero byte fits in the
  // buffer.
  if (total < count) out[total] = 0;
  return total;
}

// The allowance of tries starts afresh for each piece that arrives. On a time-out or cancel the
// code replaces the count, so the caller is not told how many bytes already lie in the buffer.
long CommStream::ComInMin(void* buffer, long count, long tries) {
  Trace("Entering ComInMin");
  if (count < 1) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  long total = 0;
  const auto t = static_cast<int16_t>(tries);
  do {
    long r = ReadSome(out + total, count - total, t);
    if (r <= 0) return r;
    total += r;
    if (trace_) {
      trace_->WriteText("In ComInMin up to ", false);
      trace_->WriteNumber(total);
    }
  } while (total < count);
  return total;
}

// With tries 3 there are three reads, each followed by a wait, and then the time-out. The cancel
// flag is tested before the count, so bytes from a read that ends cancelled are not reported.
long CommStream::ReadSome(void* buffer, long count, int16_t tries) {
  long got = 0;
  int polls = 0;
  ReadRaw(buffer, count, &got);
  for (;;) {
    if (cancel_) return kStreamCancelled;
    if (got > 0) return got;
    // A byte that arrives during the last wait is left for the next call, which lets WaitForString
    // work with a single try.
    DelayOrReadable(1, handle_, *time_);
    // A count of tries below one still allows one poll.
    if (++polls >= tries) return kStreamTimedOut;
    ReadRaw(buffer, count, &got);
  }
}

int CommStream::WaitForString(const char* text, long limit, long tossAfter) {
  TickTimer timer(*time_);
  const size_t len = text ? std::strlen(text) : 0;
  size_t pos = 0;
  while (!cancel_) {
    unsigned char c = 0;
    long r = ReadSome(&c, 1, 1);
    if (r == 1 && len > 0) {
      if (c == static_cast<unsigned char>(text[pos])) {
        ++pos;
      } else {
        // The match restarts only one character deep.
        pos = (c == static_cast<unsigned char>(text[0])) ? 1 : 0;
      }
      if (pos == len) {
        if (tossAfter != 0) Toss(tossAfter, tossAfter * 10);
        Trace("Got Wait For String");
        return 0;
      }
    }
    if (timer.ElapsedHundredths() > limit) return kStreamTimedOut;
  }
  return kStreamCancelled;
}

// Discards up to 100 bytes a round until a read finds nothing. The pause between rounds decides
// what counts as quiet: a quiet of 50 gives Delay(5). Reaching the limit still finishes the
// round's pause, while a failed read leaves at once.
long CommStream::Toss(long quiet, long limit) {
  TickTimer timer(*time_);
  unsigned char scratch[100];
  long result = 0;
  long got = 0;
  do {
    got = 0;
    long r = ReadRaw(scratch, sizeof scratch, &got);
    TraceF("Tossed %ld @ %ld", got, static_cast<long>(time_->NowMs() / 1000));
    if (r != 0) {
      result = r;
      break;
    }
    if (limit != 0 && timer.ElapsedHundredths() > limit) result = kStreamTimedOut;
    Delay(quiet / 10, *time_);
  } while (got > 0 && result == 0);
  return result;
}

void CommStream::SetTimeScale(long scale) {
  timeScale_ = scale;
}
void CommStream::SetBufferSize(long size) {
  bufferSize_ = size;
}

void CommStream::Status(const char* text) {
  if (status_) status_->WriteText(text, true);
}

void CommStream::Trace(const char* text) {
  if (trace_) trace_->WriteText(text, true);
}

void CommStream::TraceF(const char* format, ...) {
  if (!trace_) return;
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Trace(buf);
}

void CommStream::SetStatusOutput(OutputSink* sink) {
  status_ = sink;
}
void CommStream::SetDumpOutput(HexDumpSink* sink) {
  dump_ = sink;
}
void CommStream::SetReportErrors(int16_t on) {
  reportErrors_ = on;
}
void CommStream::SetTraceOutput(OutputSink* sink) {
  trace_ = sink;
}
void CommStream::RestartClock() {
  clock_.Restart();
}
long CommStream::ElapsedSeconds() {
  return clock_.ElapsedSeconds();
}

int CommStream::SendScriptLine(int stringId, int line, char terminator, bool scrambled) {
  if (line < 1) return kStreamFailed;
  std::string one;
  if (auto supplied = lineSource_ ? lineSource_(stringId, line) : std::nullopt) {
    one = std::move(*supplied);
  } else {
    auto text = velko::res::String(stringId);
    if (!text) return kStreamFailed;
    size_t start = 0;
    for (int i = 1; i < line; ++i) {
      size_t nl = text->find('\n', start);
      if (nl == std::string::npos) return 0;  // no such line: empty
      start = nl + 1;
    }
    size_t end = text->find('\n', start);
    one = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  if (one.size() > 255) one.resize(255);
  if (one.empty()) return 0;
  if (scrambled && !scrambler_) return kStreamFailed;
  // Room for the terminator from the start: the buffer that holds the
  // clear text is never moved, and it is wiped once written.
  std::vector<unsigned char> buf;
  buf.reserve(one.size() + 1);
  buf.assign(one.begin(), one.end());
  int r = kStreamFailed;
  // The whole line is unscrambled: a byte of the stored form may be zero.
  if (!scrambled || scrambler_(buf.data(), buf.size())) {
    if (terminator != 0) buf.push_back(static_cast<unsigned char>(terminator));
    r = Write(buf.data(), static_cast<long>(buf.size()));
  }
  velko::settings::WipeBytes(buf.data(), buf.capacity());
  return r;
}

void CommStream::SetDialString(std::string_view text) {
  dialString_ = std::string(text.substr(0, 255));
}

// An open handle must be closed before this, or its number is lost. The buffer size, the clock,
// the error box, the scrambler and the line source keep their values.
void CommStream::ResetState() {
  handle_ = velko::serial::kNoHandle;
  cancel_ = false;
  reportErrors_ = 0;
  status_ = nullptr;
  trace_ = nullptr;
  dump_ = nullptr;
  portName_[0] = 0;
  dialString_.clear();
}

// A size given to SetBufferSize takes effect only here; zero or a negative size gives an empty
// buffer.
void CommStream::AllocateBuffers() {
  work_.assign(static_cast<size_t>(bufferSize_ > 0 ? bufferSize_ : 0), 0);
}

void CommStream::Abort() {
  cancel_ = false;
  Close();
}

void CommStream::SetClock(velko::formats::Clock* clock) {
  time_ = clock ? clock : &velko::formats::Clock::Real();
  clock_ = TickTimer(*time_);
}

void CommStream::ShowErrorBox(const std::string& text) const {
  static constexpr const char* kTitle = "An Error Occurred";
  if (errorBox_) {
    errorBox_(kTitle, text);
  } else {
    std::cerr << kTitle << ": " << text << std::endl;
  }
}

}  // namespace velko::modem
