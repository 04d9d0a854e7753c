// The packet exchange in either role, against a far end whose bytes are the
// fuzz input. The first two bytes choose the run: byte 0 the role, whether
// the whole session runs or only acknowledged receives, copies confirmed
// (0x04 always, 0x80 once damaged, both while writes are to spare), the
// sixth copy left unanswered, whether the far end hangs up or stays
// silent once it has said everything, and tracing (both bits of 0x60);
// byte 1 how many bytes each raw read gets (0: all there are). The rest
// is what the far end says, in turns (see FarEnd).
//
// The stream's clock moves on at once when something waits, and a wait on
// an empty line times out at once, so time-outs cost no time; a far end
// that hangs up cancels the stream, as a dropped call does. Checks:
//   - a packet taken by an acknowledged receive is valid, is the bytes the
//     stream read last, and was answered 'Y'; with copies confirmed the
//     same bytes came once before; the confirm rule's may be a copy read
//     before (every byte of it again in other copies, or taken unconfirmed
//     on the peer's last answered copy), and came among the bytes read,
//     or is pieced together, each of its bytes at its place in two copies;
//   - a 'Y' taken by a send and a start signal taken by the waiting role
//     are the last bytes read, and valid;
//   - everything written is whole valid packets: 'Y' and 'N' answers and
//     the data packets sent; no receive answers more than six times, no
//     packet goes out more than six times, an unacknowledged receive
//     answers nothing;
//   - the run ends within its time limits (the attempts times their waits,
//     on the stream's clock) and stops reading once the far end has gone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/ByteOrder.h"
#include "formats/Clock.h"
#include "formats/OutputSink.h"
#include "formats/PacketBuffer.h"
#include "modem/CommStream.h"
#include "modem/PacketExchanger.h"

// The far end, its clock and the checks are not what is fuzzed: left out
// of the coverage, they neither cost each run its counters nor steer the
// fuzzer.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#endif

using namespace velko::formats;
using namespace velko::modem;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "exchange: %s\n", what);
  std::abort();
}

// Time moves only when something waits, and then at once to the deadline.
class InstantClock : public velko::formats::Clock {
 public:
  int64_t NowMs() override { return now_; }
  int64_t WallSeconds() override { return 1700000000 + now_ / 1000; }
  void SleepUntilMs(int64_t deadline) override { now_ = std::max(now_, deadline); }
  int64_t BlockingWaitMs(int64_t) override { return 0; }

 private:
  int64_t now_ = 0;
};

// The trace output: only checks that each line is a whole text.
class CheckedTrace : public OutputSink {
 public:
  void Clear() override {}
  void Output(const void* bytes, int count) override {
    if (count < 0 || (count > 0 && bytes == nullptr)) Fail("a trace line that is no text");
  }
};

// The far end of the call. The input after the two control bytes is its
// turns: a length byte, then that many bytes (the last turn may be cut
// short). The first turn is on the line from the start; each write of the
// exchange (a packet, an answer) brings the next, as a far end answers
// what it hears. Everything written is kept.
class FarEnd : public CommStream {
 public:
  FarEnd(const uint8_t* data, size_t size, size_t chunk, bool hangsUp)
      : wire_(new unsigned char[size]), chunk_(chunk), hangsUp_(hangsUp) {
    // Grown once, not step by step: every allocation costs a run its
    // sanitizer's bookkeeping.
    ends_.reserve(size);
    written.reserve(1024);
    // The turns' bytes end to end, exactly as many as there are (a read
    // past them is a read past the input), and where each turn ends.
    for (size_t at = 0; at < size;) {
      const size_t n = std::min<size_t>(data[at], size - at - 1);
      std::memcpy(wire_.get() + size_, data + at + 1, n);
      size_ += n;
      ends_.push_back(size_);
      at += 1 + n;
    }
    Release();
  }

  int Open() override { return 0; }
  int Close() override { return 0; }
  int ResetDevice(int) override { return 0; }
  long BytesWaiting() override { return static_cast<long>(available_ - at_); }

  int WriteRaw(const void* bytes, long count) override {
    if (count < 0 || (count > 0 && bytes == nullptr)) Fail("a write of a negative count");
    const auto* p = static_cast<const unsigned char*>(bytes);
    written.insert(written.end(), p, p + count);
    if (gone_) return kStreamCancelled;
    Release();
    return 0;
  }

  int ReadRaw(void* buffer, long count, long* read) override {
    if (count < 0 || read == nullptr) Fail("a read of a negative count");
    *read = 0;
    if (gone_ && ++readsAfterGone_ > 1) Fail("it read on after the far end hung up");
    if (at_ == available_) {
      if (hangsUp_ && Finished()) {
        gone_ = true;
        cancel_ = true;  // as a dropped call: every wait ends within the poll
      }
      return 0;
    }
    size_t n = std::min(available_ - at_, static_cast<size_t>(count));
    if (chunk_ != 0) n = std::min(n, chunk_);
    std::memcpy(buffer, wire_.get() + at_, n);
    at_ += n;
    *read = static_cast<long>(n);
    return 0;
  }

  // Nothing on the line (the far end waits for the exchange, or has said
  // all it had and stays on the line): the stream's wait would poll `tries`
  // times (one at least) and time out. It times out at once, the clock
  // moved on by those polls, which are the stream's, not the exchange's,
  // and would be the bulk of a run.
  long ReadSome(void* buffer, long count, int16_t tries) override {
    if (at_ < available_ || (hangsUp_ && Finished())) {
      return CommStream::ReadSome(buffer, count, tries);
    }
    if (Finished()) ++silentWaits_;
    GetClock().SleepUntilMs(GetClock().NowMs() + int64_t{std::max<int16_t>(tries, 1)} * 100);
    return kStreamTimedOut;
  }

  // Past a call that ended, a new wait may look once more and must stop.
  void ClearAfterGone() { readsAfterGone_ = 0; }
  // The bytes handed out so far are Data()[0, At()).
  size_t At() const { return at_; }
  const unsigned char* Data() const { return wire_.get(); }
  // Waits on a line where the far end has nothing more to say.
  int SilentWaits() const { return silentWaits_; }

  std::vector<unsigned char> written;

 private:
  void Release() {
    if (turn_ < ends_.size()) available_ = ends_[turn_++];
  }
  bool Finished() const { return turn_ == ends_.size() && at_ == size_; }

  std::unique_ptr<unsigned char[]> wire_;
  size_t size_ = 0;
  std::vector<size_t> ends_;
  size_t turn_ = 0;
  size_t available_ = 0;
  size_t chunk_;
  bool hangsUp_;
  size_t at_ = 0;
  bool gone_ = false;
  int readsAfterGone_ = 0;
  int silentWaits_ = 0;
};

// A whole valid packet of `length` bytes at p.
bool ValidWire(const unsigned char* p, size_t length) {
  uint32_t field = 0;
  if (length < 10 || !PacketBuffer::ParseHead(p, &field) || field + 8 != length) return false;
  unsigned sum = 0;
  for (size_t i = 6; i < length - 2; ++i) sum += p[i];
  return (sum & 0xFFFF) == ReadBig16(p + length - 2);
}

bool IsAnswer(const unsigned char* p, size_t length, unsigned char type) {
  return length == 10 && ValidWire(p, length) && ReadBig32(p + 2) == 2 && p[7] == type;
}

// The last `length` bytes the stream handed out are exactly `bytes`.
bool LastRead(const FarEnd& far, const unsigned char* bytes, size_t length) {
  return far.At() >= length && std::memcmp(far.Data() + far.At() - length, bytes, length) == 0;
}

// A packet pieced together from copies among the `size` bytes at data:
// each of its bytes came at its place in two runs at least that start
// with its header (the copies read whole are among them).
bool PiecedFromCopies(const unsigned char* data, size_t size, const unsigned char* p,
                      size_t length) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + length <= size; ++at) {
    if (std::equal(p, p + 6, data + at)) starts.push_back(at);
  }
  for (size_t i = 0; i < length; ++i) {
    int copies = 0;
    for (size_t at : starts) copies += data[at + i] == p[i];
    if (copies < 2) return false;
  }
  return true;
}

PacketBuffer DataPacket(const std::string& payload) {
  PacketBuffer b;
  b.Append(payload.data(), static_cast<int>(payload.size()));
  b.FinishPacket();
  return b;
}

// The packets a wizard sends and a service replies with; their payload is
// opaque to the exchange.
const std::vector<std::string>& Outgoing() {
  static const std::vector<std::string> payloads = {std::string("TYPE:Register\0ZZZZ::\0\0", 22),
                                                    std::string("MFGR:NDRW\0ZZZZ::\0\0", 18),
                                                    std::string("FNAM:Ada\0ZZZZ::\0\0", 17)};
  return payloads;
}

class Run {
 public:
  Run(FarEnd& far, PacketExchanger& ex, bool requireData)
      : far_(far), ex_(ex), requireData_(requireData) {}

  void Start() {
    ex_.StartExchange();
    far_.ClearAfterGone();
    if (ex_.Starts()) {
      // The starting role clears the line and sends 'N'.
      if (far_.written.size() != 10 || !IsAnswer(far_.written.data(), 10, PacketBuffer::kNak))
        Fail("the starting role sent no start signal");
    } else {
      // The start is the last ten bytes read: a valid 'N' of length 2.
      if (!far_.written.empty() || far_.At() < 10) Fail("the waiting role wrote before its start");
      if (!IsAnswer(far_.Data() + far_.At() - 10, 10, PacketBuffer::kNak))
        Fail("a start taken that is no 'N' of length 2");
    }
  }

  void Receive() {
    const size_t before = far_.written.size();
    PacketBuffer in;
    try {
      ex_.ReceivePacket(in, true, requireData_, 0);
    } catch (const ExchangeAborted&) {
      CheckAnswers(before);
      throw;
    }
    far_.ClearAfterGone();
    CheckAnswers(before);
    const auto* p = in.Data();
    const auto length = static_cast<size_t>(in.Length());
    if (!in.IsValidPacket(requireData_) || !ValidWire(p, length))
      Fail("a packet taken that is not valid");
    // The confirm rule may take a copy held from before, once every byte of
    // it came again in other copies, or unconfirmed on the last answered,
    // or one pieced together from copies (confirmed: each byte from two).
    const bool confirm = ex_.GetCopies() == PacketExchanger::Copies::kConfirm;
    if (!ex_.Unconfirmed().empty() && !confirm)
      Fail("a packet taken unconfirmed under another rule");
    if (confirm) {
      const unsigned char* end = far_.Data() + far_.At();
      if (std::search(far_.Data(), end, p, p + length) == end &&
          (!ex_.Unconfirmed().empty() || !PiecedFromCopies(far_.Data(), far_.At(), p, length)))
        Fail("a packet taken that never came, nor each byte of it in two copies");
    } else if (!LastRead(far_, p, length)) {
      Fail("a packet taken that is not the bytes read last");
    }
    if (ex_.ConfirmCopies() && std::search(far_.Data(), far_.Data() + far_.At() - length, p,
                                           p + length) == far_.Data() + far_.At() - length) {
      Fail("a packet taken on a single copy");
    }
    if (far_.written.size() == before ||
        !IsAnswer(far_.written.data() + far_.written.size() - 10, 10, PacketBuffer::kAck))
      Fail("a packet taken without a 'Y'");
  }

  void Send(const std::string& payload) {
    PacketBuffer out = DataPacket(payload);
    const size_t before = far_.written.size();
    unsigned char reply = 0;
    try {
      reply = ex_.SendPacket(out);
    } catch (const ExchangeAborted&) {
      CheckSent(out, before);
      throw;
    }
    far_.ClearAfterGone();
    CheckSent(out, before);
    if (reply != PacketBuffer::kAck) Fail("a send ended without a 'Y'");
    if (far_.At() < 10 || !IsAnswer(far_.Data() + far_.At() - 10, 10, PacketBuffer::kAck))
      Fail("a send ended on what was no 'Y'");
  }

 private:
  // A receive writes 'Y' and 'N' answers only, six at most.
  void CheckAnswers(size_t before) {
    const size_t answers = far_.written.size() - before;
    if (answers % 10 != 0 || answers > 60) Fail("a receive answered other than up to six times");
    for (size_t at = before; at < far_.written.size(); at += 10) {
      if (!IsAnswer(far_.written.data() + at, 10, PacketBuffer::kAck) &&
          !IsAnswer(far_.written.data() + at, 10, PacketBuffer::kNak)) {
        Fail("a receive wrote what is no answer");
      }
    }
  }

  // Only copies of the packet went out, six at most.
  void CheckSent(const PacketBuffer& out, size_t before) {
    const auto length = static_cast<size_t>(out.Length());
    const size_t sent = far_.written.size() - before;
    if (sent == 0 || sent % length != 0 || sent / length > 6)
      Fail("a send wrote other than one to six copies");
    for (size_t at = before; at < far_.written.size(); at += length) {
      if (std::memcmp(far_.written.data() + at, out.Data(), length) != 0)
        Fail("a send wrote what is not its packet");
    }
  }

  FarEnd& far_;
  PacketExchanger& ex_;
  bool requireData_;
};

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const bool starts = flags & 0x01;        // the service's role, else the wizard's
  const bool receivesOnly = flags & 0x02;  // else the role's whole session
  // Copies confirmed while the peer has writes to spare, always, from the
  // first damage on, or never.
  const PacketExchanger::Copies copies = (flags & 0x84) == 0x84 ? PacketExchanger::Copies::kConfirm
                                         : flags & 0x04         ? PacketExchanger::Copies::kTwo
                                         : flags & 0x80 ? PacketExchanger::Copies::kTwoOnceDamaged
                                                        : PacketExchanger::Copies::kOne;
  const bool sixthUnanswered = flags & 0x08;
  const bool hangsUp = flags & 0x10;
  const bool traced = (flags & 0x60) == 0x60;  // one run in four: it costs
  const size_t chunk = data[1];

  InstantClock clock;
  CheckedTrace trace;
  FarEnd far(data + 2, size - 2, chunk, hangsUp);
  far.SetClock(&clock);
  if (traced) far.SetTraceOutput(&trace);
  PacketExchanger ex(starts, &far);
  ex.SetCopies(copies);
  ex.SetSixthCopyUnanswered(sixthUnanswered);
  // The service takes only data packets; the wizard's reply is any packet.
  Run run(far, ex, starts);

  // An attempt waits at most about 10 s for a header, 2 s for the rest
  // and 11 s in its pauses and tossing; a session makes at most 3 + 18 + 6
  // attempts (the waiting role) and 24 (the starting role). Tossing with no
  // time limit ends with the input, at most 0.1 s a byte.
  try {
    if (receivesOnly) {
      for (int i = 0; i < 4; ++i) run.Receive();
    } else if (starts) {
      run.Start();
      for (int i = 0; i < 3; ++i) run.Receive();
      run.Send(std::string("TCMD\0\0\0\x0e____SetFinish\0", 22));
    } else {
      run.Start();
      for (const auto& payload : Outgoing()) run.Send(payload);
      run.Receive();
    }
  } catch (const ExchangeAborted& e) {
    if (e.what()[0] == '\0') Fail("an abort without a reason");
  }
  // Far past the limits above.
  if (clock.NowMs() > 30 * 60 * 1000) Fail("the run took longer than every limit");
  // Once the far end has said everything: the read it cut short, then six
  // attempts of one operation at most before the exchange gives up.
  if (far.SilentWaits() > 7) Fail("it kept waiting on a silent line");
  return 0;
}
