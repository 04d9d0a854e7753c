#include "modem/PacketExchanger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <vector>

#include "modem/CommStream.h"
#include "modem/StreamInput.h"

namespace {

constexpr int kHeadBytes = PacketBuffer::kHeadSize;  // start bytes and length field
constexpr int kMostAttempts = 4;  // "greater than 4": the sixth attempt is the last
constexpr int kStartAttempts = 3;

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
    if (attempts > kMostAttempts) Abort("the packet went out six times without a 'Y'");
    if (stream_->Cancelled()) Abort("cancelled while sending");
    ++attempts;
    const unsigned char reply = WaitReply();
    if (reply != PacketBuffer::kNak) return reply;
  }
}

void PacketExchanger::ReceivePacket(PacketBuffer& buffer, bool acknowledge, bool requireData,
                                    int16_t expected) {
  if (!stream_) return;
  int retries = 0;
  lastFailure_.clear();
  std::vector<unsigned char> candidate;  // the copy to confirm, with ConfirmCopies()
  int copies = 0;                        // attempts at this packet, its duplicates left out
  for (;;) {
    ++copies;
    buffer.Clear();
    unsigned char head[kHeadBytes] = {};
    const long got = stream_->ComInMin(head, kHeadBytes, 100);
    uint32_t length = 0;
    const bool starts = got == kHeadBytes && PacketBuffer::ParseHead(head, &length);
    const bool badHeader = !starts || length > kMaxReceivedLength;
    if (badHeader && got == kStreamCancelled) {
      // Cancelled or cut while waiting: nothing to clear and no one to
      // answer, so the exchange ends within the poll that saw it.
      TraceF("In ReceivePacket only got %ld", got);
      Abort("cancelled while receiving");
    }
    if (badHeader) {
      if (got > 0) damageSeen_ = true;  // silence alone is no damage
      Delay(10, stream_->GetClock());
      stream_->Toss(50, 1000);
      TraceF("In ReceivePacket only got %ld", got);
      lastFailure_ = BadHeader(got, starts, length);
      if (acknowledge) SendNak();
    } else {
      Trace("Got the 6 ");
      if (headerWatch_) headerWatch_();
      long need = static_cast<long>(length) + 2;
      TraceF("Need %ld more", need);
      if (expected != 0 && static_cast<uint32_t>(expected) != length) {
        Delay(5, stream_->GetClock());
        stream_->Toss(10, 1000);
        need = 0;
        Trace("Packet len mismatch");
        damageSeen_ = true;
        lastFailure_ = "length field " + std::to_string(length) + " where " +
                       std::to_string(expected) + " was expected";
      }
      buffer.SizeTo(static_cast<int32_t>(need + kHeadBytes));
      buffer.Append(head, kHeadBytes);
      long read = kStreamFailed;
      // A failure raised inside the read counts as a short read; the trace
      // and the last failure keep what it was.
      std::string readFailure;
      try {
        read = stream_->ComInMin(buffer.Data() + kHeadBytes, need, 20);
      } catch (const std::exception& e) {
        readFailure = e.what();
      } catch (...) {
        readFailure = "an exception of unknown type";
      }
      if (!readFailure.empty()) {
        read = kStreamFailed;
        TraceF("Read failed: %s", readFailure.c_str());
      }
      if (read != need) Trace("Wrong Number Read");
      if (stream_->Cancelled()) Abort("cancelled while receiving");
      Trace("Got them");
      // Bytes that never came are no part of the packet: a short read keeps
      // the header alone, which never validates. The zeros the buffer was
      // sized with could otherwise pass, with what did come, for a valid
      // packet (a header alone reads as type 0 with checksum 0).
      buffer.SetLength(static_cast<int32_t>((read == need ? need : 0) + kHeadBytes));
      buffer.SetCheckAppended(true);
      if (!acknowledge) return;
      const bool whole = buffer.IsValidPacket(requireData);
      const bool copyOfLast = whole && static_cast<int32_t>(buffer.LengthField()) == lastLength_ &&
                              buffer.StoredChecksum() == lastChecksum_;
      // Content that cannot be taken is answered like a damaged packet:
      // the peer sends it again, and a 'Y' never promises what is refused.
      std::string refusal;
      const bool valid = whole && (copyOfLast || Takes(buffer, &refusal));
      if (valid && ConfirmCopies() && !copyOfLast &&
          (candidate.size() != static_cast<std::size_t>(buffer.Length()) ||
           !std::equal(candidate.begin(), candidate.end(), buffer.Data()))) {
        // A first copy, or one unlike the copy before: asked for again, and
        // taken once the next copy is the same byte for byte.
        candidate.assign(buffer.Data(), buffer.Data() + buffer.Length());
        Trace("Asked for another copy");
        lastFailure_ = "asked for another copy";
        SendNak();
      } else if (valid && !copyOfLast && sixthUnanswered_ && copies > kMostAttempts + 1) {
        // The peer wrote this copy and gave up without waiting for an
        // answer: taking it would keep what the peer reports as failed.
        Trace("Sixth copy: the peer waits for no answer");
        Abort("the sixth copy came, which the peer sends waiting for no answer");
      } else if (valid) {
        SendAck();
        if (!IsDuplicate(buffer)) {
          lastFailure_.clear();
          return;
        }
        --copies;
        damageSeen_ = true;  // the peer never heard the 'Y' for it
        Trace("PacketExchanger - Dup Packet Received");
        lastFailure_ = "duplicate packet";
        if (retries++ > kMostAttempts) throw ExchangeAborted("six duplicate packets");
        continue;
      } else {
        Trace(whole ? "Refused Packet" : "Invalid Packet");
        damageSeen_ = true;  // whole but refused: damage the checksum let through, perhaps
        if (whole) {
          lastFailure_ = "refused: " + refusal;
        } else if (read != need) {
          lastFailure_ = "invalid packet: cut short (" + std::to_string(need) +
                         " bytes after the header expected)" +
                         (readFailure.empty() ? "" : "; the read failed: " + readFailure);
        } else if (requireData && buffer.PacketType() != PacketBuffer::kData) {
          lastFailure_ = "invalid packet: not a data packet";
        } else {
          lastFailure_ = "invalid packet: checksum mismatch";
        }
        Delay(1, stream_->GetClock());
        stream_->Toss(2, 0);
        SendNak();
      }
    }
    if (retries++ > kMostAttempts) Abort("no valid packet in six attempts");
    if (stream_->Cancelled()) Abort("cancelled while receiving");
  }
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

bool PacketExchanger::IsDuplicate(const PacketBuffer& buffer) {
  const auto length = static_cast<int32_t>(buffer.LengthField());
  const uint16_t checksum = buffer.StoredChecksum();
  if (length == lastLength_ && checksum == lastChecksum_) return true;
  lastLength_ = length;
  lastChecksum_ = checksum;
  return false;
}
