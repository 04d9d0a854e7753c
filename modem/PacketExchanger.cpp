#include "modem/PacketExchanger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <vector>

#include "modem/CommStream.h"
#include "modem/StreamInput.h"

namespace velko::modem {

using namespace velko::formats;

namespace {

constexpr int kHeadBytes = PacketBuffer::kHeadSize;  // start bytes and length field
constexpr int kMostAttempts = 4;  // "greater than 4": the sixth attempt is the last
constexpr int kStartAttempts = 3;
// The peer's last copy of a packet whose answer it waits for: after it, the
// sixth goes out as its exchange fails.
constexpr int kLastAnswered = kMostAttempts + 1;

std::string BadHeader(long got, bool starts, uint32_t length) {
  if (got == kStreamTimedOut) return "bad header: nothing came in time";
  if (got < kHeadBytes)
    return "bad header: only got " + std::to_string(got < 0 ? 0 : got) + " bytes";
  if (!starts) return "bad header: it does not start with 01 00";
  return "bad header: length field " + std::to_string(length) + " above " +
         std::to_string(PacketExchanger::kMaxReceivedLength);
}

}  // namespace

PacketExchanger::PacketExchanger(bool starts, CommStream* stream)
    : starts_(starts), stream_(stream) {}

PacketExchanger::~PacketExchanger() = default;

void PacketExchanger::Trace(const char* text) {
  if (stream_) stream_->Trace(text);
}

void PacketExchanger::TraceF(const char* format, ...) {
  if (!stream_ || !stream_->TraceOutput()) return;
  char line[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  stream_->Trace(line);
}

void PacketExchanger::Abort(const std::string& what) {
  if (lastFailure_.empty()) throw ExchangeAborted(what);
  throw ExchangeAborted(what + " (last: " + lastFailure_ + ")");
}

void PacketExchanger::StartExchange() {
  if (!stream_) return;
  stream_->SetCancelled(false);
  if (starts_) {
    Delay(20, stream_->GetClock());
    stream_->Toss(10, 1000);
    SendNak();
    return;
  }
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    PacketBuffer start;
    // Only a packet with a proper header uses up one of the three attempts. Without one,
    // ReceivePacket tries six times by itself and then aborts the exchange.
    ReceivePacket(start, false, false, 2);
    Trace("Received potential start nak Packet");
    const char type[2] = {static_cast<char>(start.PacketType()), 0};
    Trace(type);
    if (start.IsValidPacket(false)) {
      Trace("Packet is valid ");
      if (start.PacketType() == PacketBuffer::kNak) return;
    }
  }
  Abort("no start signal in three attempts");
}

unsigned char PacketExchanger::SendPacket(PacketBuffer& buffer) {
  if (!stream_) return 0;
  int attempts = 0;
  for (;;) {
    TraceF("Sending %ld byte packet", static_cast<long>(buffer.Length()));
    stream_->Toss(10, 0);
    stream_->Write(buffer.Data(), buffer.Length());
    // The test follows the write, so copies one to five wait for an answer and the sixth, with
    // attempts at 5, ends the exchange without reading one. The sixth-copy case of ReceivePacket
    // is the counterpart of this.
    if (attempts > kMostAttempts) Abort("the packet went out six times without a 'Y'");
    if (stream_->Cancelled()) Abort("cancelled while sending");
    ++attempts;
    const unsigned char reply = WaitReply();
    if (reply != PacketBuffer::kNak) return reply;
  }
}

// One receive with acknowledge, in its steps: each copy the peer sends is
// read (its header, then its rest), then answered; what the copies of this
// packet showed so far is kept here.
class PacketExchanger::Receipt {
 public:
  Receipt(PacketExchanger& exchanger, PacketBuffer& buffer, bool acknowledge, bool requireData,
          int16_t expected)
      : x_(exchanger),
        buffer_(buffer),
        acknowledge_(acknowledge),
        requireData_(requireData),
        expected_(expected),
        confirm_(exchanger.copies_ == Copies::kConfirm) {}

  void Run();

 private:
  // What an attempt came to: a packet taken (the receive is done), a copy
  // answered 'N' (an attempt spent), or a duplicate answered 'Y' again.
  enum class Answered { kTaken, kAskedAgain, kDuplicate };

  // The header of one copy.
  struct Head {
    unsigned char bytes[kHeadBytes] = {};
    long got = 0;
    uint32_t length = 0;
    bool starts = false;
    bool bad = false;
  };
  // The rest of one copy, as read.
  struct Rest {
    long need = 0;
    long read = kStreamFailed;
    std::string failure;  // what was raised inside the read, if anything
  };

  Head ReadHead();
  Answered AfterBadHeader(const Head& head);
  Rest ReadRest(const Head& head);
  Answered Answer(const Head& head, const Rest& rest);
  Answered AnswerInvalid(bool whole, const Rest& rest, const std::string& refusal);
  Answered AfterDuplicate();

  bool Confirmed(std::size_t index) const;
  std::size_t ConfirmedHeld() const;
  bool Take(const std::vector<unsigned char>& copy, const std::string& why);
  bool Pieced(std::vector<unsigned char>* copy) const;
  std::string WhyUnconfirmed() const;
  bool TakeHeld();
  void AskAgain();

  PacketExchanger& x_;
  PacketBuffer& buffer_;
  const bool acknowledge_;
  const bool requireData_;
  const int16_t expected_;
  const bool confirm_;
  int retries_ = 0;
  int peerCopies_ = 0;  // the peer's copies of this packet: silence and its duplicates left out
  std::vector<unsigned char> candidate_;  // the copy to confirm, with ConfirmCopies()
  // With kConfirm: every copy of this packet read whole (valid or not), in
  // the order they came, and which of them are valid ones waiting to be
  // confirmed.
  std::vector<std::vector<unsigned char>> seen_;
  std::vector<std::size_t> held_;
};

void PacketExchanger::Receipt::Run() {
  CommStream* stream = x_.stream_;
  for (;;) {
    ++peerCopies_;
    buffer_.Clear();
    const Head head = ReadHead();
    Answered answered;
    if (head.bad) {
      answered = AfterBadHeader(head);
    } else {
      const Rest rest = ReadRest(head);
      if (!acknowledge_) return;
      answered = Answer(head, rest);
    }
    if (answered == Answered::kTaken) return;
    if (answered == Answered::kDuplicate) continue;
    if (retries_++ > kMostAttempts) x_.Abort("no valid packet in six attempts");
    if (stream->Cancelled()) x_.Abort("cancelled while receiving");
  }
}

PacketExchanger::Receipt::Head PacketExchanger::Receipt::ReadHead() {
  Head head;
  head.got = x_.stream_->ComInMin(head.bytes, kHeadBytes, 100);
  head.starts = head.got == kHeadBytes && PacketBuffer::ParseHead(head.bytes, &head.length);
  head.bad = !head.starts || head.length > kMaxReceivedLength;
  if (head.bad && head.got == kStreamCancelled) {
    // Cancelled or cut while waiting: nothing to clear and no one to
    // answer, so the exchange ends within the poll that saw it.
    x_.TraceF("In ReceivePacket only got %ld", head.got);
    x_.Abort("cancelled while receiving");
  }
  return head;
}

PacketExchanger::Receipt::Answered PacketExchanger::Receipt::AfterBadHeader(const Head& head) {
  if (head.got > 0) {
    x_.damageSeen_ = true;
  } else {
    --peerCopies_;  // silence alone is no damage, and no copy
  }
  Delay(10, x_.stream_->GetClock());
  x_.stream_->Toss(50, 1000);
  x_.TraceF("In ReceivePacket only got %ld", head.got);
  x_.lastFailure_ = BadHeader(head.got, head.starts, head.length);
  if (acknowledge_ && TakeHeld()) return Answered::kTaken;
  if (acknowledge_) x_.SendNak();
  return Answered::kAskedAgain;
}

PacketExchanger::Receipt::Rest PacketExchanger::Receipt::ReadRest(const Head& head) {
  CommStream* stream = x_.stream_;
  x_.Trace("Got the 6 ");
  if (x_.headerWatch_) x_.headerWatch_();
  Rest rest;
  rest.need = static_cast<long>(head.length) + 2;
  x_.TraceF("Need %ld more", rest.need);
  if (expected_ != 0 && static_cast<uint32_t>(expected_) != head.length) {
    Delay(5, stream->GetClock());
    stream->Toss(10, 1000);
    rest.need = 0;
    x_.Trace("Packet len mismatch");
    x_.damageSeen_ = true;
    x_.lastFailure_ = "length field " + std::to_string(head.length) + " where " +
                      std::to_string(expected_) + " was expected";
  }
  buffer_.SizeTo(static_cast<int32_t>(rest.need + kHeadBytes));
  buffer_.Append(head.bytes, kHeadBytes);
  // A failure raised inside the read counts as a short read; the trace
  // and the last failure keep what it was.
  try {
    rest.read = stream->ComInMin(buffer_.Data() + kHeadBytes, rest.need, 20);
  } catch (const std::exception& e) {
    rest.failure = e.what();
  } catch (...) {
    rest.failure = "an exception of unknown type";
  }
  if (!rest.failure.empty()) {
    rest.read = kStreamFailed;
    x_.TraceF("Read failed: %s", rest.failure.c_str());
  }
  if (rest.read != rest.need) x_.Trace("Wrong Number Read");
  if (stream->Cancelled()) x_.Abort("cancelled while receiving");
  x_.Trace("Got them");
  // Bytes that never came are no part of the packet: a short read keeps
  // the header alone, which never validates. The zeros the buffer was
  // sized with could otherwise pass, with what did come, for a valid
  // packet (a header alone reads as type 0 with checksum 0).
  buffer_.SetLength(static_cast<int32_t>((rest.read == rest.need ? rest.need : 0) + kHeadBytes));
  buffer_.SetCheckAppended(true);
  return rest;
}

PacketExchanger::Receipt::Answered PacketExchanger::Receipt::Answer(const Head& head,
                                                                    const Rest& rest) {
  const bool whole = buffer_.IsValidPacket(requireData_);
  const bool copyOfLast = whole && static_cast<int32_t>(buffer_.LengthField()) == x_.lastLength_ &&
                          buffer_.StoredChecksum() == x_.lastChecksum_;
  // Content that cannot be taken is answered like a damaged packet: the
  // peer sends it again, and a 'Y' never promises what is refused.
  std::string refusal;
  const bool valid = whole && (copyOfLast || x_.Takes(buffer_, &refusal));
  const bool confirming = valid && !copyOfLast && confirm_ && x_.NeedsConfirming(buffer_);
  if (confirm_ && !copyOfLast && rest.read == rest.need &&
      rest.need == static_cast<long>(head.length) + 2) {
    seen_.emplace_back(buffer_.Data(), buffer_.Data() + buffer_.Length());
    if (confirming) held_.push_back(seen_.size() - 1);
  }
  if (!valid) return AnswerInvalid(whole, rest, refusal);
  if (!copyOfLast && x_.ConfirmCopies() &&
      (candidate_.size() != static_cast<std::size_t>(buffer_.Length()) ||
       !std::equal(candidate_.begin(), candidate_.end(), buffer_.Data()))) {
    // A first copy, or one unlike the copy before: asked for again, and
    // taken once the next copy is the same byte for byte.
    candidate_.assign(buffer_.Data(), buffer_.Data() + buffer_.Length());
    AskAgain();
    return Answered::kAskedAgain;
  }
  if (!copyOfLast && x_.sixthUnanswered_ && peerCopies_ > kMostAttempts + 1) {
    // The peer wrote this copy and gave up without waiting for an answer:
    // taking it would keep what the peer reports as failed.
    x_.Trace("Sixth copy: the peer waits for no answer");
    x_.Abort("the sixth copy came, which the peer sends waiting for no answer");
  }
  if (confirming) {
    // Taken once confirmed; else asked for again while the peer has writes
    // to spare, and on its last answered copy taken as it is rather than
    // fail its exchange.
    const std::size_t index = ConfirmedHeld();
    if (index < seen_.size() && Take(seen_[index], "")) return Answered::kTaken;
    std::vector<unsigned char> pieced;
    if (Pieced(&pieced) && Take(pieced, "")) return Answered::kTaken;
    if (peerCopies_ >= kLastAnswered && Take(seen_[held_.back()], WhyUnconfirmed()))
      return Answered::kTaken;
    AskAgain();
    return Answered::kAskedAgain;
  }
  x_.SendAck();
  if (!x_.IsDuplicate(buffer_)) {
    x_.lastFailure_.clear();
    return Answered::kTaken;
  }
  return AfterDuplicate();
}

// A valid copy of the packet taken before, answered 'Y' again: the peer
// never heard the 'Y' for it.
PacketExchanger::Receipt::Answered PacketExchanger::Receipt::AfterDuplicate() {
  --peerCopies_;
  x_.damageSeen_ = true;
  x_.Trace("PacketExchanger - Dup Packet Received");
  x_.lastFailure_ = "duplicate packet";
  if (retries_++ > kMostAttempts) throw ExchangeAborted("six duplicate packets");
  return Answered::kDuplicate;
}

PacketExchanger::Receipt::Answered PacketExchanger::Receipt::AnswerInvalid(
    bool whole, const Rest& rest, const std::string& refusal) {
  x_.Trace(whole ? "Refused Packet" : "Invalid Packet");
  x_.damageSeen_ = true;  // whole but refused: damage the checksum let through, perhaps
  if (whole) {
    x_.lastFailure_ = "refused: " + refusal;
  } else if (rest.read != rest.need) {
    x_.lastFailure_ = "invalid packet: cut short (" + std::to_string(rest.need) +
                      " bytes after the header expected)" +
                      (rest.failure.empty() ? "" : "; the read failed: " + rest.failure);
  } else if (requireData_ && buffer_.PacketType() != PacketBuffer::kData) {
    x_.lastFailure_ = "invalid packet: not a data packet";
  } else {
    x_.lastFailure_ = "invalid packet: checksum mismatch";
  }
  Delay(1, x_.stream_->GetClock());
  x_.stream_->Toss(2, 0);
  if (TakeHeld()) return Answered::kTaken;
  x_.SendNak();
  return Answered::kAskedAgain;
}

void PacketExchanger::Receipt::AskAgain() {
  x_.Trace("Asked for another copy");
  x_.lastFailure_ = "asked for another copy";
  x_.SendNak();
}

// A copy is confirmed once each of its bytes came the same in another
// copy: damage that passes the checksum changes two bytes at least, and
// another copy repeats a change at its place only by chance. Two equal
// copies are the plain case; copies damaged elsewhere do as well.
bool PacketExchanger::Receipt::Confirmed(std::size_t index) const {
  const std::vector<unsigned char>& copy = seen_[index];
  for (std::size_t at = 0; at < copy.size(); ++at) {
    bool again = false;
    for (std::size_t other = 0; other < seen_.size() && !again; ++other) {
      again = other != index && seen_[other].size() == copy.size() && seen_[other][at] == copy[at];
    }
    if (!again) return false;
  }
  return true;
}

// The earliest valid copy held that is confirmed, or seen_.size().
std::size_t PacketExchanger::Receipt::ConfirmedHeld() const {
  for (std::size_t index : held_) {
    if (Confirmed(index)) return index;
  }
  return seen_.size();
}

// A copy pieced together from the copies read whole of one length, valid
// or not: at each place the byte that came there in most of them, and in
// two at least. Damage in different places of different copies is so
// undone, and each byte of the result came the same in another copy, as a
// confirmed copy's do. False when some place has no such byte, or the
// result is a copy of the packet taken before (the peer missed its 'Y').
bool PacketExchanger::Receipt::Pieced(std::vector<unsigned char>* copy) const {
  for (const std::vector<unsigned char>& first : seen_) {
    std::vector<const std::vector<unsigned char>*> alike;  // the copies of its length
    for (const std::vector<unsigned char>& other : seen_)
      if (other.size() == first.size()) alike.push_back(&other);
    if (alike.size() < 2 || alike.front() != &first) continue;  // each length once
    copy->assign(first.size(), 0);
    bool whole = true;
    for (std::size_t at = 0; at < first.size() && whole; ++at) {
      int best = 0, ties = 0;
      for (const std::vector<unsigned char>* a : alike) {
        int count = 0;
        for (const std::vector<unsigned char>* b : alike) count += (*b)[at] == (*a)[at];
        if (count > best) {
          best = count;
          ties = 0;
          (*copy)[at] = (*a)[at];
        } else if (count == best && (*a)[at] != (*copy)[at]) {
          ++ties;
        }
      }
      whole = best >= 2 && ties == 0;
    }
    if (!whole) continue;
    PacketBuffer packet;
    packet.Clear();
    packet.Append(copy->data(), static_cast<int>(copy->size()));
    packet.SetCheckAppended(true);
    if (!packet.IsValidPacket(requireData_)) continue;
    if (static_cast<int32_t>(packet.LengthField()) == x_.lastLength_ &&
        packet.StoredChecksum() == x_.lastChecksum_)
      continue;
    return true;
  }
  return false;
}

// Takes `copy`, judged again as every packet is before its 'Y'; `why`
// says why it went unconfirmed (empty: it was confirmed).
bool PacketExchanger::Receipt::Take(const std::vector<unsigned char>& copy,
                                    const std::string& why) {
  buffer_.Clear();
  buffer_.Append(copy.data(), static_cast<int>(copy.size()));
  buffer_.SetCheckAppended(true);
  std::string refusal;
  if (!buffer_.IsValidPacket(requireData_) || !x_.Takes(buffer_, &refusal)) return false;
  x_.unconfirmed_ = why;
  x_.Trace(why.empty() ? "Took a copy that came again" : "Took a valid copy, unconfirmed");
  x_.SendAck();
  x_.IsDuplicate(buffer_);
  x_.lastFailure_.clear();
  return true;
}

std::string PacketExchanger::Receipt::WhyUnconfirmed() const {
  return held_.size() == 1 ? std::string("one valid copy of five")
                           : std::to_string(held_.size()) + " valid copies of five, none alike";
}

// After a copy that is not valid: a valid copy held that is confirmed now
// is taken, else a copy pieced together from those read whole; on the
// peer's fifth copy the latest valid one is taken unconfirmed, since asking
// for a sixth would fail the peer's exchange. False when none is there to
// take.
bool PacketExchanger::Receipt::TakeHeld() {
  if (!confirm_ || peerCopies_ > kLastAnswered) return false;
  const std::size_t index = ConfirmedHeld();
  if (index < seen_.size()) return Take(seen_[index], "");
  std::vector<unsigned char> pieced;
  if (Pieced(&pieced) && Take(pieced, "")) return true;
  return peerCopies_ == kLastAnswered && !held_.empty() &&
         Take(seen_[held_.back()], WhyUnconfirmed());
}

void PacketExchanger::ReceivePacket(PacketBuffer& buffer, bool acknowledge, bool requireData,
                                    int16_t expected) {
  if (!stream_) return;
  lastFailure_.clear();
  unconfirmed_.clear();
  Receipt(*this, buffer, acknowledge, requireData, expected).Run();
}

void PacketExchanger::SendAck() {
  if (!stream_) return;
  PacketBuffer ack(PacketBuffer::kAck);
  ack.FinishPacket();
  stream_->Write(ack.Data(), ack.Length());
  Trace("Sent Ack");
}

void PacketExchanger::SendNak() {
  if (!stream_) return;
  PacketBuffer nak(PacketBuffer::kNak);
  nak.FinishPacket();
  stream_->Write(nak.Data(), nak.Length());
  Trace("Sent Nak");
}

unsigned char PacketExchanger::WaitReply() {
  if (!stream_) return PacketBuffer::kNak;
  PacketBuffer reply;
  // Read without acknowledgement, or the two sides would answer each other's answers. Anything but
  // a valid 'Y' is returned as 'N', which makes SendPacket repeat the packet.
  ReceivePacket(reply, false, false, 0);
  if (reply.IsValidPacket(false) && reply.PacketType() == PacketBuffer::kAck)
    return PacketBuffer::kAck;
  lastFailure_ = reply.IsValidPacket(false) && reply.PacketType() == PacketBuffer::kNak
                     ? "the peer answered 'N'"
                     : "the answer was no valid packet";
  return PacketBuffer::kNak;
}

bool PacketExchanger::Takes(const PacketBuffer&, std::string*) {
  return true;
}

bool PacketExchanger::NeedsConfirming(const PacketBuffer&) {
  return true;
}

bool PacketExchanger::IsDuplicate(const PacketBuffer& buffer) {
  const auto length = static_cast<int32_t>(buffer.LengthField());
  const uint16_t checksum = buffer.StoredChecksum();
  // A packet is known by its length field and checksum, and only the last one is remembered. A new
  // one is recorded as a side effect, so a second call for the same packet returns true.
  if (length == lastLength_ && checksum == lastChecksum_) return true;
  lastLength_ = length;
  lastChecksum_ = checksum;
  return false;
}

}  // namespace velko::modem
