#include "bench/SessionTimeline.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "formats/PacketBuffer.h"

using namespace velko::formats;

namespace velko::bench {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The service's start signal, as every copy of it goes on the line (a
// fresh 'N' packet).
const std::string& StartSignal() {
  static const std::string bytes = [] {
    PacketBuffer nak(PacketBuffer::kNak);
    nak.FinishPacket();
    return std::string(reinterpret_cast<const char*>(nak.Data()),
                       static_cast<size_t>(nak.Length()));
  }();
  return bytes;
}

long NumberAfter(std::string_view s, size_t at) {
  long n = 0;
  bool any = false;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
    n = n * 10 + (s[at++] - '0');
    any = true;
  }
  return any ? n : -1;
}

}  // namespace

int64_t SteadyUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The session's clock: the real one, watched. A wait for input asks how
// long it may block and then sleeps out the rest of its poll to the same
// deadline; every other sleep is a timed wait of the session's rules.
class SessionTap::TapClock : public velko::formats::Clock {
 public:
  explicit TapClock(SessionTap& tap) : tap_(tap) {}
  int64_t NowMs() override {
    blockingDeadline_ = INT64_MIN;
    last_ = velko::formats::Clock::Real().NowMs();
    return last_;
  }
  int64_t WallSeconds() override { return velko::formats::Clock::Real().WallSeconds(); }
  void SleepUntilMs(int64_t deadline) override {
    const bool inputWait = deadline == blockingDeadline_;
    blockingDeadline_ = INT64_MIN;
    // Its length as asked for: from the time the caller read last.
    if (!inputWait && deadline > last_) tap_.OnTimedWait(deadline - last_);
    velko::formats::Clock::Real().SleepUntilMs(deadline);
  }
  int64_t BlockingWaitMs(int64_t deadline) override {
    blockingDeadline_ = deadline;
    return velko::formats::Clock::Real().BlockingWaitMs(deadline);
  }

 private:
  SessionTap& tap_;
  int64_t last_ = 0;
  int64_t blockingDeadline_ = INT64_MIN;
};

// The session's trace output. Only the lines the figures need are looked
// at; the dump's lines are kept as they come and read after the session.
class SessionTap::TapTrace : public OutputSink {
 public:
  explicit TapTrace(SessionTap& tap) : tap_(tap) {}
  void Write(const void* bytes, int count, bool /*lineEnd*/) override {
    if (bytes != nullptr && count > 0) tap_.OnTraceLine(static_cast<const char*>(bytes), count);
  }
  void Output(const void* /*bytes*/, int /*count*/) override {}
  void Clear() override {}

 private:
  SessionTap& tap_;
};

SessionTap::SessionTap() : clock_(new TapClock(*this)), trace_(new TapTrace(*this)) {}

SessionTap::~SessionTap() {
  delete trace_;
  delete clock_;
}

velko::formats::Clock& SessionTap::Clock() {
  return *clock_;
}

OutputSink& SessionTap::Trace() {
  return *trace_;
}

void SessionTap::StatusShown() {
  const int64_t now = SteadyUs();
  // The status line held the last text for its spacing when the wait just
  // before it ended as this text came (give or take a late wake-up).
  constexpr int64_t kJustNowUs = 100000;
  if (!record_.steps.empty()) {
    Step& last = record_.steps.back();
    if (last.kind == Step::kWait && last.wait == WaitKind::kTimed &&
        last.atUs + last.amount * 1000 >= now - kJustNowUs)
      last.wait = WaitKind::kSpacing;
  }
  record_.steps.push_back({Step::kStatus, now, 0});
}

void SessionTap::Start() {
  record_.steps.clear();
  writtenDump_.clear();
  readDump_.clear();
  lastReadAt_ = 0;
  dumping_ = nullptr;
  need_ = -1;
  tossed_ = -1;
  record_.connectedUs = -1;
  record_.dialingUs = -1;
  record_.answeredUs = -1;
  record_.startUs = SteadyUs();
  record_.endUs = record_.startUs;
}

void SessionTap::Finish() {
  record_.endUs = SteadyUs();
}

void SessionTap::OnTimedWait(int64_t ms) {
  WaitKind kind = WaitKind::kTimed;
  if (tossed_ == 0) {
    kind = WaitKind::kTossQuiet;
  } else if (tossed_ > 0) {
    kind = LastReadWasStartSignals() ? WaitKind::kTossStart : WaitKind::kTossPause;
  }
  tossed_ = -1;
  record_.steps.push_back({Step::kWait, SteadyUs(), ms, kind});
}

void SessionTap::OnTraceLine(const char* text, int count) {
  const std::string_view s(text, static_cast<size_t>(count));
  // The dump: a header ("\r\nSent N  @ S" or "\r\nRcvd N  @ S"), then
  // lines with "||" between the bytes and their characters.
  if (StartsWith(s, "\r\nSent ") || StartsWith(s, "\r\nRcvd ")) {
    const bool sent = s[2] == 'S';
    const long n = NumberAfter(s, 7);
    if (n > 0) record_.steps.push_back({sent ? Step::kWrite : Step::kRead, SteadyUs(), n});
    dumping_ = sent ? &writtenDump_ : &readDump_;
    if (!sent) lastReadAt_ = readDump_.size();
    return;
  }
  if (dumping_ != nullptr && s.find("||") != std::string_view::npos) {
    dumping_->append(s).push_back('\n');
    return;
  }
  dumping_ = nullptr;
  if (StartsWith(s, "Tossed ")) {
    tossed_ = NumberAfter(s, 7);
    return;
  }
  tossed_ = -1;
  if (s == "Before Flush") {
    record_.connectedUs = SteadyUs();
  } else if (s == "Dialing\n" && record_.dialingUs < 0) {
    record_.dialingUs = SteadyUs();
  } else if (s == "Connected!  Starting communications!\n" && record_.answeredUs < 0) {
    record_.answeredUs = SteadyUs();
  } else if (StartsWith(s, "Need ")) {
    need_ = NumberAfter(s, 5);
  } else if (s == "Got them" && need_ >= 0) {
    record_.steps.push_back({Step::kPacket, SteadyUs(), 6 + need_});
    need_ = -1;
  }
}

bool SessionTap::LastReadWasStartSignals() const {
  const std::string bytes = BytesOfDump(readDump_.substr(lastReadAt_));
  if (bytes.empty()) return false;
  // A read may begin and end inside a copy: try each place in it.
  const std::string& start = StartSignal();
  for (size_t offset = 0; offset < start.size(); ++offset) {
    bool all = true;
    for (size_t i = 0; i < bytes.size() && all; ++i)
      all = bytes[i] == start[(offset + i) % start.size()];
    if (all) return true;
  }
  return false;
}

std::string SessionTap::Written() const {
  return BytesOfDump(writtenDump_);
}

std::string SessionTap::Read() const {
  return BytesOfDump(readDump_);
}

std::string BytesOfDump(const std::string& dump) {
  std::string bytes;
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    if (end == std::string::npos) end = dump.size();
    const std::string_view line(dump.data() + start, end - start);
    const size_t bar = line.find("||");
    const std::string_view hex = line.substr(0, bar);
    // The first number is the offset; the rest are the bytes.
    size_t i = 0;
    bool offset = true;
    while (i < hex.size()) {
      while (i < hex.size() && hex[i] == ' ') ++i;
      if (i >= hex.size()) break;
      const size_t j = hex.find(' ', i);
      const std::string token(hex.substr(i, j == std::string_view::npos ? hex.size() - i : j - i));
      i = j == std::string_view::npos ? hex.size() : j;
      if (offset) {
        offset = false;
        continue;
      }
      bytes.push_back(static_cast<char>(std::strtoul(token.c_str(), nullptr, 16)));
    }
    start = end + 1;
  }
  return bytes;
}

namespace {

double Ms(int64_t us) {
  return static_cast<double>(us) / 1000.0;
}

int64_t LastWriteUs(const std::vector<Step>& steps) {
  int64_t lastWrite = -1;
  for (const Step& s : steps) {
    if (s.kind == Step::kWrite) lastWrite = s.atUs;
  }
  return lastWrite;
}

// Setting up: the modem answers its time after the dial, while the
// session's timed waits that began before the answer (the status line's
// spacing) go on, the longer counting; those that began after it follow.
// Hanging up: the guard time before and after the escape, or less when
// the far end hangs up first, as soon as the last acknowledgement has
// crossed (the modem then says NO CARRIER and needs no escape); and the
// session's timed waits after the exchange (the line manager's pause).
void LeastSetupAndHangup(const SessionRecord& record, const LineSetup& line, int64_t lastWrite,
                         double byteMs, SessionFigures& f) {
  const std::vector<Step>& steps = record.steps;
  const int64_t connected = record.connectedUs;
  double lastWriteBytes = 0;
  for (const Step& s : steps) {
    if (s.kind == Step::kWrite && s.atUs == lastWrite)
      lastWriteBytes = static_cast<double>(s.amount);
  }
  f.minHangupMs = std::min(2.0 * static_cast<double>(line.guardMs), lastWriteBytes * byteMs);
  // A wait that began before the line manager heard of the answer ran
  // during it; one that began after it could not have.
  const int64_t answeredUs =
      record.answeredUs >= 0
          ? record.answeredUs
          : (record.dialingUs < 0 ? record.startUs : record.dialingUs) + line.answerMs * 1000;
  double beforeAnswer = 0, afterAnswer = 0;
  for (const Step& s : steps) {
    if (s.kind != Step::kWait) continue;
    if (s.atUs < connected)
      (s.atUs < answeredUs ? beforeAnswer : afterAnswer) += static_cast<double>(s.amount);
    if (s.atUs > lastWrite) f.minHangupMs += static_cast<double>(s.amount);
  }
  f.minSetupMs = std::max(static_cast<double>(line.answerMs), beforeAnswer) + afterAnswer;
}

// The exchange, on the critical path, from the connection: each step of it
// moves the wizard's time, the line's each way, or the service's.
class ExchangePath {
 public:
  ExchangePath(const SessionRecord& record, const LineSetup& line, double byteMs, SessionFigures& f)
      : line_(line), byteMs_(byteMs), f_(f) {
    const int64_t connected = record.connectedUs;
    // The service's call began when the modem answered, its time after
    // the dial.
    serviceCall_ = record.dialingUs < 0
                       ? 0
                       : Ms(record.dialingUs - connected) + static_cast<double>(line.answerMs);
    // The last status text shown before the connection, as it was, so
    // that the next comes no sooner than the spacing after.
    for (const Step& s : record.steps) {
      if (s.kind == Step::kStatus && s.atUs < connected) {
        shown_ = true;
        lastShown_ = Ms(s.atUs - connected);
      }
    }
  }

  void Take(const Step& s) {
    switch (s.kind) {
      case Step::kStatus:
        Status();
        break;
      case Step::kWait:
        Wait(s);
        break;
      case Step::kWrite:
        ++f_.writes;
        f_.bytesWritten += s.amount;
        freeOut_ = std::max(t_, freeOut_) + static_cast<double>(s.amount) * byteMs_;
        crossed_ = freeOut_;
        wrote_ = true;
        break;
      case Step::kRead:
        f_.bytesRead += s.amount;
        break;
      case Step::kPacket:
        Packet(s);
        break;
    }
  }

  double Time() const { return t_; }

 private:
  void Status() {
    ++f_.statusTexts;
    const double spacing = static_cast<double>(line_.statusSpacingMs);
    const double held = shown_ ? std::max(0.0, lastShown_ + spacing - t_) : 0;
    f_.spacingMs += held;
    t_ += held;
    shown_ = true;
    lastShown_ = t_;
  }

  void Wait(const Step& s) {
    if (s.wait == WaitKind::kSpacing) return;  // the rule is counted at the text
    if (s.wait == WaitKind::kTossStart) {
      ++f_.tossStartPauses;  // the service's early signal, not the wizard's wait
      return;
    }
    if (s.wait == WaitKind::kTimed) {
      ++f_.delays;
      f_.delayMs += static_cast<double>(s.amount);
    } else if (s.wait == WaitKind::kTossQuiet) {
      lastPoll_ = t_;
      ++f_.tossQuiet;
      f_.tossQuietMs += static_cast<double>(s.amount);
    } else {
      ++f_.tossPauses;  // a poll that found bytes pauses before the next
      f_.tossPauseMs += static_cast<double>(s.amount);
    }
    t_ += static_cast<double>(s.amount);
  }

  void Packet(const Step& s) {
    double send = 0;
    if (f_.packetsIn == 0) {
      // The start signal. Had it crossed before the wizard's flush
      // polled the line for the last time, the flush tossed it and the
      // exchange waited for the service to time out and send it again:
      // a time-out, no wait of the rules, so not in the least time.
      send = serviceCall_ + static_cast<double>(line_.serviceStartMs);
      f_.serviceWaitMs += static_cast<double>(line_.serviceStartMs);
      if (std::max(send, freeIn_) + static_cast<double>(s.amount) * byteMs_ <= lastPoll_)
        f_.notes.push_back(
            "the service's start signal came while the wizard was still flushing the line "
            "and was tossed: the exchange waited for the service to send it again");
    } else if (wrote_) {
      send = crossed_;  // its answer to the wizard's packet, at once
    } else {
      send = serviceSent_ + static_cast<double>(line_.serviceReplyMs);  // its reply
      f_.serviceWaitMs += static_cast<double>(line_.serviceReplyMs);
    }
    serviceSent_ = send;
    f_.packetBytesIn += s.amount;
    freeIn_ = std::max(send, freeIn_) + static_cast<double>(s.amount) * byteMs_;
    t_ = std::max(t_, freeIn_);
    wrote_ = false;
    ++f_.packetsIn;
  }

  const LineSetup& line_;
  const double byteMs_;
  SessionFigures& f_;
  double serviceCall_ = 0;
  double t_ = 0;        // the wizard
  double freeOut_ = 0;  // the line towards the service is free from then
  double freeIn_ = 0;   // and back
  double crossed_ = 0;  // when the wizard's last packet had crossed
  double serviceSent_ = 0;
  bool wrote_ = false;   // the wizard wrote since the service's last packet
  double lastPoll_ = 0;  // when the wizard's last Toss poll read the line
  bool shown_ = false;   // a status text was shown, at lastShown_
  double lastShown_ = 0;
};

void Totals(double byteMs, SessionFigures& f) {
  f.lineMs = static_cast<double>(f.bytesWritten + f.packetBytesIn) * byteMs;
  f.plainSumMs =
      f.lineMs + f.delayMs + f.tossQuietMs + f.tossPauseMs + f.spacingMs + f.serviceWaitMs;
  f.minimumMs = f.minSetupMs + f.minExchangeMs + f.minHangupMs;
  f.complete = f.packetsIn >= 2 && f.writes >= 2;
  if (f.bytesRead > f.packetBytesIn)
    f.notes.push_back(std::to_string(f.bytesRead - f.packetBytesIn) +
                      " bytes read outside the packets and tossed (the modem's own after CONNECT, "
                      "and any start signal the flush took)");
  if (f.packetsIn != f.writes + 1)
    f.notes.push_back("packets went again: " + std::to_string(f.writes) + " written, " +
                      std::to_string(f.packetsIn) + " taken in");
}

}  // namespace

SessionFigures Analyse(const SessionRecord& record, const LineSetup& line) {
  SessionFigures f;
  f.wallMs = Ms(record.endUs - record.startUs);
  const int64_t connected = record.connectedUs;
  const int64_t lastWrite = LastWriteUs(record.steps);
  if (connected < 0 || lastWrite < connected) {
    f.notes.push_back("the call never reached the exchange");
    return f;
  }
  f.setupMs = Ms(connected - record.startUs);
  f.exchangeMs = Ms(lastWrite - connected);
  f.hangupMs = Ms(record.endUs - lastWrite);

  const double byteMs = 10000.0 / static_cast<double>(line.baud);
  LeastSetupAndHangup(record, line, lastWrite, byteMs, f);
  ExchangePath path(record, line, byteMs, f);
  for (const Step& s : record.steps) {
    if (s.atUs >= connected && s.atUs <= lastWrite) path.Take(s);
  }
  f.minExchangeMs = path.Time();
  Totals(byteMs, f);
  return f;
}

}  // namespace velko::bench
