// PacketExchanger: the framed, check-summed, acknowledged exchange that
// runs over a connected call, in either role.
//
// The waiting role (the wizard) waits for the peer's start signal, sends
// its packets until each is acknowledged and receives the reply; the
// starting role (the registration service) sends the start signal, then
// receives and acknowledges. Every packet is a PacketBuffer; 'Y'
// acknowledges, 'N' asks again and is also the start signal.
//
// Rules (the counts are the attempts, not the retries):
//   - a packet is written at most six times; the sixth write goes out and
//     the exchange fails without waiting for its answer;
//   - a receive makes at most six attempts at a valid packet; with
//     acknowledge on, an invalid one is answered 'N', a valid one 'Y';
//   - a valid packet with the length field and checksum of the previous
//     accepted one is a duplicate: acknowledged again and skipped (six at
//     most, counted with the failed attempts);
//   - a new valid packet whose content Takes refuses is answered 'N' like
//     an invalid one, before any 'Y' could say it was taken;
//   - with copies confirmed (SetCopies, one copy unless set), a receive
//     with acknowledge answers the first valid copy of a new packet 'N' and
//     takes the packet only when the next valid copy is the same byte for
//     byte, since two errors that cancel out pass the checksum; each copy
//     asked for counts as an attempt. Copies::kTwoOnceDamaged confirms only
//     from the first sign of damage on the line on (a failed attempt that
//     brought bytes, or a duplicate: the peer missed a 'Y'), for that
//     packet and every later one: errors that cancel come with other
//     errors, and a clean line pays nothing;
//   - with Copies::kConfirm, only a packet whose content nothing else
//     vouches for (NeedsConfirming) waits to be confirmed, and only while
//     the peer has writes to spare: its fifth copy is the last whose answer
//     it waits for. A valid copy is confirmed once each of its bytes came
//     the same in another copy read whole, valid or not (an equal copy,
//     or copies damaged elsewhere: damage that passes the checksum changes
//     two bytes at least, and another copy repeats a change only by
//     chance); until then it is answered 'N'. Copies read whole of one
//     length, none of them valid perhaps, are also pieced together: at
//     each place the byte most of them have, and two at least; a valid
//     result (not the packet taken before) is taken as confirmed, each of
//     its bytes having come twice. On the fifth copy seen (silence and
//     duplicates of the packet taken before are no copies) with none
//     confirmed, the latest valid copy is taken unconfirmed, so that the
//     peer's exchange goes on, and Unconfirmed() says so. A packet the
//     rules vouch for is taken on its first valid copy, or pieced;
//   - with the sixth copy left unanswered (SetSixthCopyUnanswered, off
//     unless set), a receive takes no packet on the peer's sixth copy of
//     it (duplicates of the packet taken before are not counted): the
//     peer wrote it and gave up, as the rule above says, so taking it
//     would keep what the peer reports as failed; the exchange ends;
//   - the waiting role tries three times for a valid 'N' of length 2;
//   - a received length field above kMaxReceivedLength is a bad header;
//   - a packet cut short (its rest did not come in time) holds its header
//     alone and is invalid, whatever the missing bytes would have been; a
//     failure raised inside the read of its rest counts the same, and the
//     trace and LastFailure() say what it was.
// Every failure that ends the exchange is one exception, ExchangeAborted;
// its text says what gave out, for the log. The stream's cancel flag is
// checked at each step, so Cancel or a dropped call ends the exchange
// within one poll.
//
// Waiting happens only inside the stream's polling reads and Delay, all
// on the stream's clock; the engine itself never spins. Progress goes to the stream's trace output,
// one line per step, in fixed words. The operations are virtual in a fixed
// order and call each other through the table, so a peer implementation
// can replace any of them. With no stream every operation does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "formats/PacketBuffer.h"

namespace velko::modem {

class CommStream;

class ExchangeAborted : public std::runtime_error {
 public:
  explicit ExchangeAborted(const std::string& what) : std::runtime_error(what) {}
};

class PacketExchanger {
 public:
  // The largest length field a received header may carry (a reply is a
  // few kilobytes); a larger one counts as a bad header.
  static constexpr uint32_t kMaxReceivedLength = 65536;

  // starts: true for the side that sends the start signal (the service).
  // The stream is not owned and may be null.
  PacketExchanger(bool starts, CommStream* stream);
  virtual ~PacketExchanger();
  PacketExchanger(const PacketExchanger&) = delete;
  PacketExchanger& operator=(const PacketExchanger&) = delete;

  // Clears the stream's cancel flag, then sends the start signal (starting
  // role) or waits for it (waiting role). Raises ExchangeAborted.
  virtual void StartExchange();
  // Sends a finished packet until the peer answers 'Y'; returns 'Y' (0
  // without a stream). Raises ExchangeAborted.
  virtual unsigned char SendPacket(velko::formats::PacketBuffer& buffer);
  // Reads one packet into buffer. With acknowledge set it validates
  // (requireData: the type must be 'D'), answers, skips duplicates and
  // repeats until a new valid packet is held; without, it returns after one
  // read and the caller validates. expected: the length field wanted (0 any).
  // Raises ExchangeAborted.
  virtual void ReceivePacket(velko::formats::PacketBuffer& buffer, bool acknowledge,
                             bool requireData, int16_t expected);
  // Write a fresh 'Y' / 'N' packet and trace "Sent Ack" / "Sent Nak".
  virtual void SendAck();
  virtual void SendNak();
  // Receives one packet without answering it: 'Y' when it is a valid 'Y'
  // packet, otherwise 'N'. Raises ExchangeAborted.
  virtual unsigned char WaitReply();
  // True when buffer's length field and stored checksum equal those of the
  // last packet taken; otherwise remembers them and returns false.
  virtual bool IsDuplicate(const velko::formats::PacketBuffer& buffer);
  // Whether a new valid packet that a receive with acknowledge holds may be
  // taken; false with the reason in why. Asked before the 'Y' goes out. The
  // engine takes every packet; a peer that judges the content says here.
  virtual bool Takes(const velko::formats::PacketBuffer& buffer, std::string* why);

  // Whether a new valid packet that Takes passed needs a confirming copy
  // under Copies::kConfirm: false when its content is vouched for another
  // way. The engine vouches for none.
  virtual bool NeedsConfirming(const velko::formats::PacketBuffer& buffer);

  // How many equal copies a received packet needs (see above).
  enum class Copies { kOne, kTwoOnceDamaged, kTwo, kConfirm };
  void SetCopies(Copies copies) { copies_ = copies; }
  Copies GetCopies() const { return copies_; }
  // Whether every packet taken now needs two equal copies (kTwo, or
  // kTwoOnceDamaged once damage was seen).
  bool ConfirmCopies() const {
    return copies_ == Copies::kTwo || (copies_ == Copies::kTwoOnceDamaged && damageSeen_);
  }
  // Why the packet the last receive took went unconfirmed ("one valid copy
  // of five", "2 valid copies of five, none alike"); empty when it was
  // confirmed or needed no confirming.
  const std::string& Unconfirmed() const { return unconfirmed_; }
  // Whether a receive has seen damage (see above).
  bool DamageSeen() const { return damageSeen_; }
  // Takes no packet on the peer's sixth copy of it (see above).
  void SetSixthCopyUnanswered(bool on) { sixthUnanswered_ = on; }
  // Called as a receive takes each valid header (01 00 and a length field
  // not above kMaxReceivedLength), before the rest of its packet is read;
  // none when empty.
  void SetHeaderWatch(std::function<void()> watch) { headerWatch_ = std::move(watch); }

  bool Starts() const { return starts_; }
  CommStream* Stream() const { return stream_; }
  int32_t LastLength() const { return lastLength_; }
  uint16_t LastChecksum() const { return lastChecksum_; }
  // What went wrong last in a receive ("bad header: ...", "invalid
  // packet", "refused: ...", "duplicate packet"), empty when nothing did;
  // for the log.
  const std::string& LastFailure() const { return lastFailure_; }

 protected:
  void Trace(const char* text);
  void TraceF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Raises ExchangeAborted with `what`, adding the last receive failure.
  [[noreturn]] void Abort(const std::string& what);
  // For a peer implementation's own steps.
  void SetLastFailure(std::string what) { lastFailure_ = std::move(what); }

 private:
  class Receipt;  // one receive's steps and what its copies showed

  bool starts_;
  CommStream* stream_;
  int32_t lastLength_ = 0;
  uint16_t lastChecksum_ = 0;
  Copies copies_ = Copies::kOne;
  bool damageSeen_ = false;
  bool sixthUnanswered_ = false;
  std::function<void()> headerWatch_;
  std::string lastFailure_;
  std::string unconfirmed_;
};

}  // namespace velko::modem
