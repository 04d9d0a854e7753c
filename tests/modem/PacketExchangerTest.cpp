// The packet exchange: both roles against each other over a socket pair
// and over a pseudo-terminal, and each role against a peer scripted here
// byte by byte from the wire format (so the framing is checked against
// the format, not against our own packet buffer).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "formats/PacketBuffer.h"
#include "modem/DescriptorStream.h"
#include "modem/PacketExchanger.h"
#include "modem/SerialPort.h"
#include "modem/StreamInput.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HomeTest.h"
#include "tests/support/LineTestSupport.h"
#include "tests/support/MemorySink.h"
#include "tools/velko-load/Wire.h"

using namespace velko::modem;

using velko::formats::PacketBuffer;

using velko::load::WirePacket;
using velko::test::MemorySink;
using velko::test::Pty;
using Clock = std::chrono::steady_clock;

namespace {

const std::string& kAck = velko::load::AckPacket();
const std::string& kNak = velko::load::NakPacket();

PacketBuffer DataPacket(const std::string& payload) {
  PacketBuffer b;
  b.Append(payload.data(), static_cast<int>(payload.size()));
  b.FinishPacket();
  return b;
}

std::string Payload(const PacketBuffer& b) {
  if (b.Length() < 10) return {};
  return std::string(reinterpret_cast<const char*>(b.Data()) + 8,
                     static_cast<size_t>(b.Length() - 10));
}

// The lines the exchanger itself traces (the stream's own lines left out).
std::vector<std::string> ExchangerLines(const MemorySink& sink) {
  std::vector<std::string> out;
  for (const auto& l : sink.Lines()) {
    if (l.rfind("Entering ComInMin", 0) == 0 || l.rfind("In ComInMin up to", 0) == 0 ||
        l.rfind("Tossed ", 0) == 0 || l.find("About to Read") != std::string::npos ||
        l.rfind("Finished Reading", 0) == 0) {
      continue;
    }
    out.push_back(l);
  }
  return out;
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
  int n = 0;
  for (const auto& l : lines) n += l == line;
  return n;
}

// The test's end of a socket pair: raw bytes in and out.
class RawPeer {
 public:
  explicit RawPeer(int fd) : fd_(fd) {}
  ~RawPeer() { Close(); }
  void Send(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (w <= 0) return;
      done += static_cast<size_t>(w);
    }
  }
  // Exactly n bytes, or what came before `ms` ran out.
  std::string Read(size_t n, int ms = 15000) const {
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      char buf[4096];
      ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  // One whole packet (header, then what its length field says).
  std::string ReadPacket(int ms = 15000) const {
    std::string head = Read(6, ms);
    if (head.size() < 6) return head;
    uint32_t length = 0;
    for (int i = 2; i < 6; ++i) length = (length << 8) | static_cast<unsigned char>(head[i]);
    return head + Read(length + 2, ms);
  }
  // Whatever has come, without waiting.
  std::string Waiting() const {
    std::string got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return got;
      char buf[4096];
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r <= 0) return got;
      got.append(buf, static_cast<size_t>(r));
    }
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A socket pair: an exchanger's stream on one end, a raw peer on the other.
struct Wire {
  Wire() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    stream = std::make_unique<DescriptorStream>(sv[0], sv[0], true);
    stream->SetTraceOutput(&trace);
    peer = std::make_unique<RawPeer>(sv[1]);
  }
  MemorySink trace;
  std::unique_ptr<DescriptorStream> stream;
  std::unique_ptr<RawPeer> peer;
};

class ExchangerTest : public ::testing::Test {
 protected:
  void SetUp() override { GlobalCancelFlag() = 0; }
};

// One side of an exchange on a thread of its own. An exchange that gives
// out there is kept for the test to report (left on the thread, it would
// end the whole program) and raises the cancel flag until the side is
// joined, so an exchanger on the other end stops within a poll instead of
// waiting out its attempts.
class Side {
 public:
  explicit Side(std::function<void()> steps)
      : thread_([this, steps = std::move(steps)] {
          try {
            steps();
          } catch (const ExchangeAborted& e) {
            failure_ = e.what();
            GlobalCancelFlag() = 1;
          }
        }) {}
  ~Side() { Join(); }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;
  // Waits for the side to end: "" when it ran through, else what ended it.
  std::string Join() {
    if (thread_.joinable()) thread_.join();
    if (!failure_.empty()) GlobalCancelFlag() = 0;
    return failure_;
  }

 private:
  std::string failure_;
  std::thread thread_;
};

// --- the two roles against each other ------------------------------------

// The wizard's session and the service's, one on each end of a stream.
struct Walk {
  std::vector<std::string> received;  // the service's view of the three packets
  std::string reply;                  // the wizard's view of the reply
  MemorySink wizardTrace, serviceTrace;
};

void RunBothRoles(CommStream& wizardStream, CommStream& serviceStream, Walk& walk) {
  const std::vector<std::string> sent = {std::string("TYPE:Register\0ZZZZ::\0\0", 22),
                                         std::string("MFGR:NDRW\0ZZZZ::\0\0", 18),
                                         std::string("FNAM:Ada\0ZZZZ::\0\0", 17)};
  const std::string reply("TCMD\0\0\0\x0e____SetFinish\0", 22);
  wizardStream.SetTraceOutput(&walk.wizardTrace);
  serviceStream.SetTraceOutput(&walk.serviceTrace);
  Side service([&] {
    PacketExchanger ex(true, &serviceStream);
    ex.StartExchange();
    for (int i = 0; i < 3; ++i) {
      PacketBuffer in;
      ex.ReceivePacket(in, true, true, 0);
      walk.received.push_back(Payload(in));
    }
    PacketBuffer out = DataPacket(reply);
    EXPECT_EQ(ex.SendPacket(out), 'Y');
  });
  PacketExchanger ex(false, &wizardStream);
  try {
    ex.StartExchange();
    for (const auto& payload : sent) {
      PacketBuffer out = DataPacket(payload);
      EXPECT_EQ(ex.SendPacket(out), 'Y');
    }
    PacketBuffer in;
    ex.ReceivePacket(in, true, false, 0);
    walk.reply = Payload(in);
  } catch (const ExchangeAborted& e) {
    ADD_FAILURE() << "the wizard's side ended: " << e.what();
    GlobalCancelFlag() = 1;
  }
  EXPECT_EQ(service.Join(), "") << "the service's side ended";
  EXPECT_EQ(walk.received, sent);
  EXPECT_EQ(walk.reply, reply);
}

void ExpectWizardTrace(const Walk& walk) {
  // Start signal, three packets each answered 'Y', the reply taken.
  std::vector<std::string> want = {"Got the 6 ", "Need 4 more",
                                   "Got them",   "Received potential start nak Packet",
                                   "N",          "Packet is valid "};
  for (long size : {32L, 28L, 27L}) {
    want.push_back("Sending " + std::to_string(size) + " byte packet");
    want.insert(want.end(), {"Got the 6 ", "Need 4 more", "Got them"});
  }
  want.insert(want.end(), {"Got the 6 ", "Need 26 more", "Got them", "Sent Ack"});
  EXPECT_EQ(ExchangerLines(walk.wizardTrace), want);
  std::vector<std::string> service = ExchangerLines(walk.serviceTrace);
  ASSERT_FALSE(service.empty());
  EXPECT_EQ(service.front(), "Sent Nak");
  EXPECT_EQ(Count(service, "Sent Ack"), 3);
  EXPECT_EQ(service.back(), "Got them");
  EXPECT_EQ(Count(service, "Sending 32 byte packet"), 1);
}

TEST_F(ExchangerTest, BothRolesOverASocketPair) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  DescriptorStream wizard(sv[0], sv[0], true), service(sv[1], sv[1], true);
  Walk walk;
  RunBothRoles(wizard, service, walk);
  ExpectWizardTrace(walk);
}

TEST_F(ExchangerTest, BothRolesOverAPseudoTerminal) {
  Pty pty;
  SerialPort wizard(pty.SlavePath());
  ASSERT_EQ(wizard.Open(), 0);
  DescriptorStream service(pty.Master(), pty.Master(), false);
  Walk walk;
  RunBothRoles(wizard, service, walk);
  ExpectWizardTrace(walk);
}

// --- the receiving side against a scripted peer ---------------------------

TEST_F(ExchangerTest, ReceiveAnswersNakToAWrongLengthOrChecksumThenTakesTheGoodPacket) {
  Wire w;
  const std::string good = WirePacket('D', std::string("FNAM:Ada\0ZZZZ:\0", 15));
  std::string offByOne = good;
  offByOne.back() = static_cast<char>(offByOne.back() + 1);
  // The length field says two bytes more than the peer sends.
  std::string shortOne = WirePacket('D', std::string("LNAM:Lovelace\0ZZZZ:\0", 20));
  shortOne[5] = static_cast<char>(shortOne[5] + 2);

  PacketBuffer in;
  Side receiver([&] {
    PacketExchanger ex(true, w.stream.get());
    ex.ReceivePacket(in, true, true, 0);
  });
  w.peer->Send(offByOne);
  EXPECT_EQ(w.peer->ReadPacket(), kNak);
  w.peer->Send(shortOne);
  EXPECT_EQ(w.peer->ReadPacket(), kNak);
  w.peer->Send(good);
  EXPECT_EQ(w.peer->ReadPacket(), kAck);
  EXPECT_EQ(receiver.Join(), "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.Data()), in.Length()), good);
  const auto lines = ExchangerLines(w.trace);
  EXPECT_EQ(Count(lines, "Invalid Packet"), 2);
  EXPECT_EQ(Count(lines, "Wrong Number Read"), 1);
  EXPECT_EQ(Count(lines, "Sent Nak"), 2);
  EXPECT_EQ(Count(lines, "Sent Ack"), 1);
}

// With copies confirmed a packet is taken on two equal valid copies in a
// row: a copy damaged past the checksum (two errors that cancel) is asked
// for again, never taken.
TEST_F(ExchangerTest, ConfirmedCopiesTakeAPacketOnlyOnTwoEqualCopiesInARow) {
  Wire w;
  const std::string good = WirePacket('D', std::string("FNAM:Ann\0ZZZZ:\0", 15));
  // 'A' lost a bit, 'n' gained one: the sum is the same.
  std::string damaged = good;
  damaged[13] = static_cast<char>(damaged[13] - 1);
  damaged[14] = static_cast<char>(damaged[14] + 1);
  std::string invalid = good;
  invalid.back() = static_cast<char>(invalid.back() + 1);
  const std::string next = WirePacket('D', std::string("LNAM:Fox\0ZZZZ:\0", 15));

  PacketBuffer first, second;
  Side receiver([&] {
    PacketExchanger ex(true, w.stream.get());
    ex.SetCopies(PacketExchanger::Copies::kTwo);
    ex.ReceivePacket(first, true, true, 0);
    ex.ReceivePacket(second, true, true, 0);
  });
  w.peer->Send(damaged);
  EXPECT_EQ(w.peer->ReadPacket(), kNak) << "a first copy is asked for again";
  w.peer->Send(good);
  EXPECT_EQ(w.peer->ReadPacket(), kNak) << "unlike the copy before";
  w.peer->Send(invalid);
  EXPECT_EQ(w.peer->ReadPacket(), kNak);
  w.peer->Send(good);
  EXPECT_EQ(w.peer->ReadPacket(), kAck) << "the same as the last valid copy";
  // The 'Y' was lost: the copy of the packet taken is answered again and
  // skipped; the next packet needs its two copies.
  w.peer->Send(good);
  EXPECT_EQ(w.peer->ReadPacket(), kAck);
  w.peer->Send(next);
  EXPECT_EQ(w.peer->ReadPacket(), kNak);
  w.peer->Send(next);
  EXPECT_EQ(w.peer->ReadPacket(), kAck);
  EXPECT_EQ(receiver.Join(), "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.Data()), first.Length()), good);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.Data()), second.Length()), next);
  const auto lines = ExchangerLines(w.trace);
  EXPECT_EQ(Count(lines, "Asked for another copy"), 3);
  EXPECT_EQ(Count(lines, "PacketExchanger - Dup Packet Received"), 1);
}

// Confirmed from the first sign of damage on: a clean line takes each
// packet on its first copy; after a damaged copy (or a duplicate: the peer
// missed a 'Y') the packet and every later one need two equal copies.
// Silence alone is no damage.
TEST_F(ExchangerTest, CopiesConfirmedOnceDamagedTakeTwoCopiesFromTheFirstDamageOn) {
  const auto wire = [](const char* tag, const char* value) {
    return WirePacket('D', std::string(tag) + ":" + value + std::string("\0ZZZZ:\0", 7));
  };
  const std::string a = wire("FNAM", "Ann"), b = wire("LNAM", "Fox"), c = wire("CITY", "Rye");
  std::string invalid = b;
  invalid.back() = static_cast<char>(invalid.back() + 1);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> exchange;  // sent, answer
  };
  const Case cases[] = {
      {"clean: first copies", {{a, kAck}, {b, kAck}, {c, kAck}}},
      {"a damaged copy: that packet and the next confirmed",
       {{a, kAck}, {invalid, kNak}, {b, kNak}, {b, kAck}, {c, kNak}, {c, kAck}}},
      {"a bad header",
       {{a, kAck}, {"\x02" + b.substr(1), kNak}, {b, kNak}, {b, kAck}, {c, kNak}, {c, kAck}}},
      {"a duplicate", {{a, kAck}, {a, kAck}, {b, kNak}, {b, kAck}, {c, kNak}, {c, kAck}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Wire w;
    std::vector<std::string> taken;
    bool damage = false;
    Side receiver([&] {
      PacketExchanger ex(true, w.stream.get());
      ex.SetCopies(PacketExchanger::Copies::kTwoOnceDamaged);
      for (int i = 0; i < 3; ++i) {
        PacketBuffer in;
        ex.ReceivePacket(in, true, true, 0);
        taken.emplace_back(reinterpret_cast<const char*>(in.Data()), in.Length());
      }
      damage = ex.DamageSeen();
    });
    for (const auto& [sent, answer] : k.exchange) {
      w.peer->Send(sent);
      EXPECT_EQ(w.peer->ReadPacket(), answer);
    }
    EXPECT_EQ(receiver.Join(), "");
    EXPECT_EQ(taken, (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(damage, k.exchange.size() > 3);
  }
}

// A pause that outlasts the wait for a header is answered 'N' too, but it
// brought nothing: the next packet is still taken on its first copy.
TEST_F(ExchangerTest, APauseOnTheLineIsNoDamage) {
  const std::string a = WirePacket('D', std::string("FNAM:Ann\0ZZZZ:\0", 15));
  const std::string b = WirePacket('D', std::string("LNAM:Fox\0ZZZZ:\0", 15));
  Wire w;
  velko::test::FakeClock clock;  // the pause takes no time
  w.stream->SetClock(&clock);
  // The peer sends b once the pause was answered.
  bool resumed = false;
  clock.onSleep = [&] {
    if (!resumed && w.trace.text.find("Sent Nak") != std::string::npos) {
      resumed = true;
      w.peer->Send(b);
    }
  };
  w.peer->Send(a);
  PacketExchanger ex(true, w.stream.get());
  ex.SetCopies(PacketExchanger::Copies::kTwoOnceDamaged);
  std::vector<std::string> taken;
  std::string failure;
  try {
    for (int i = 0; i < 2; ++i) {
      PacketBuffer in;
      ex.ReceivePacket(in, true, true, 0);
      taken.push_back(std::string(reinterpret_cast<const char*>(in.Data()), in.Length()));
    }
  } catch (const ExchangeAborted& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, "");
  EXPECT_EQ(taken, (std::vector<std::string>{a, b}));
  EXPECT_FALSE(ex.DamageSeen());
  EXPECT_EQ(w.peer->Read(3 * kAck.size() + 1, 300), kAck + kNak + kAck)
      << "'Y' for a, 'N' to the pause, 'Y' for b's first copy";
}

TEST_F(ExchangerTest, ConfirmedCopiesCountAsAttemptsSoSixUnlikeCopiesAbort) {
  Wire w;
  std::string error;
  std::thread receiver([&] {
    PacketExchanger ex(true, w.stream.get());
    ex.SetCopies(PacketExchanger::Copies::kTwo);
    PacketBuffer in;
    try {
      ex.ReceivePacket(in, true, true, 0);
    } catch (const ExchangeAborted& e) {
      error = e.what();
    }
  });
  for (int i = 0; i < 6; ++i) {
    w.peer->Send(WirePacket(
        'D', "FNAM:" + std::string(1, static_cast<char>('a' + i)) + std::string("\0ZZZZ:\0", 7)));
    EXPECT_EQ(w.peer->ReadPacket(), kNak) << i;
  }
  receiver.join();
  EXPECT_EQ(error, "no valid packet in six attempts (last: asked for another copy)");
}

// The peer's sixth copy goes out as its exchange fails: with the sixth copy
// left unanswered it is not taken, whether it is the first valid one or
// the one that confirms the copy before; a duplicate of the packet taken
// before does not count as a copy of the next.
TEST_F(ExchangerTest, TheSixthCopyLeftUnansweredIsNotTaken) {
  const std::string good = WirePacket('D', std::string("FNAM:Ann\0ZZZZ:\0", 15));
  std::string invalid = good;
  invalid.back() = static_cast<char>(invalid.back() + 1);
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "copies confirmed" : "first valid copy taken");
    Wire w;
    std::string error;
    bool taken = false;
    std::thread receiver([&] {
      PacketExchanger ex(true, w.stream.get());
      ex.SetCopies(confirm ? PacketExchanger::Copies::kTwo : PacketExchanger::Copies::kOne);
      ex.SetSixthCopyUnanswered(true);
      PacketBuffer in;
      try {
        ex.ReceivePacket(in, true, true, 0);
        taken = true;
      } catch (const ExchangeAborted& e) {
        error = e.what();
      }
    });
    // Four bad copies (with one good one among them when it must confirm),
    // then the sixth, good.
    for (int i = 0; i < 5; ++i) {
      w.peer->Send(confirm && i == 4 ? good : invalid);
      EXPECT_EQ(w.peer->ReadPacket(), kNak) << i;
    }
    w.peer->Send(good);
    receiver.join();
    EXPECT_FALSE(taken);
    EXPECT_EQ(error.rfind("the sixth copy came, which the peer sends waiting for no answer", 0), 0u)
        << error;
  }
  // A duplicate of the packet taken before, then six copies of the next:
  // the fifth is taken.
  Wire w;
  PacketBuffer first, second;
  Side receiver([&] {
    PacketExchanger ex(true, w.stream.get());
    ex.SetSixthCopyUnanswered(true);
    ex.ReceivePacket(first, true, true, 0);
    ex.ReceivePacket(second, true, true, 0);
  });
  w.peer->Send(good);
  EXPECT_EQ(w.peer->ReadPacket(), kAck);
  w.peer->Send(good);
  EXPECT_EQ(w.peer->ReadPacket(), kAck) << "the duplicate";
  const std::string next = WirePacket('D', std::string("LNAM:Fox\0ZZZZ:\0", 15));
  std::string badNext = next;
  badNext.back() = static_cast<char>(badNext.back() + 1);
  for (int i = 0; i < 4; ++i) {
    w.peer->Send(badNext);
    EXPECT_EQ(w.peer->ReadPacket(), kNak) << i;
  }
  w.peer->Send(next);
  EXPECT_EQ(w.peer->ReadPacket(), kAck) << "its fifth copy";
  EXPECT_EQ(receiver.Join(), "");
  EXPECT_EQ(Payload(second), std::string("LNAM:Fox\0ZZZZ:\0", 15));
}

// Vouches for the record type packet, as the service's intake does: every
// other packet needs a copy alike.
class VouchingExchanger : public PacketExchanger {
 public:
  using PacketExchanger::PacketExchanger;
  bool NeedsConfirming(const PacketBuffer& packet) override {
    return Payload(packet).rfind("TYPE:", 0) != 0;
  }
};

struct ConfirmCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> exchange;  // sent (or silence), answer
  std::vector<std::string> taken;
  std::string unconfirmed;  // why the last packet taken went unconfirmed
  const char* ended;        // what ended the last receive, or nullptr
};

// A packet and its copies, as the copies rule meets them.
struct ConfirmPackets {
  std::string type, a, passes, invalid, letter, badHead, name, tag, type1, type2, type3;
};

ConfirmPackets MakeConfirmPackets() {
  const std::string type = WirePacket('D', std::string("TYPE:Register\0", 14));
  const std::string a = WirePacket('D', std::string("FNAM:Ann\0ZZZZ:\0", 15));
  // 'A' one lower, 'n' one higher: the sum is the same.
  std::string passes = a;
  passes[13] = static_cast<char>(passes[13] - 1);
  passes[14] = static_cast<char>(passes[14] + 1);
  // Damaged in the checksum's last byte, or in the value's last letter.
  std::string invalid = a;
  invalid.back() = static_cast<char>(invalid.back() + 1);
  std::string letter = a;
  letter[15] = static_cast<char>(letter[15] ^ 0x04);
  const std::string badHead = "\x02" + a.substr(1);  // no copy to compare
  // A letter damaged in another place each: no copy is valid.
  const auto flipped = [](std::string packet, size_t at) {
    packet[at] = static_cast<char>(packet[at] ^ 0x10);
    return packet;
  };
  const std::string name = flipped(a, 9), tag = flipped(a, 11);
  const std::string type1 = flipped(type, 9), type2 = flipped(type, 10), type3 = flipped(type, 12);
  return {type, a, passes, invalid, letter, badHead, name, tag, type1, type2, type3};
}

// The exchanges of the copies rule, each with what it takes and how it
// ends.
std::vector<ConfirmCase> ConfirmCases() {
  const auto [type, a, passes, invalid, letter, badHead, name, tag, type1, type2, type3] =
      MakeConfirmPackets();
  const std::string none;  // no answer: the peer gave up
  return {
      {"vouched for: its first valid copy", {{type, kAck}}, {type}, "", nullptr},
      {"two copies alike", {{a, kNak}, {a, kAck}}, {a}, "", nullptr},
      {"each byte again in copies damaged elsewhere",
       {{a, kNak}, {letter, kNak}, {invalid, kAck}},
       {a},
       "",
       nullptr},
      {"a copy past the checksum is never taken: other copies differ where it is wrong",
       {{passes, kNak}, {a, kNak}, {a, kAck}},
       {a},
       "",
       nullptr},
      {"damaged copies confirm the right copy, never the one past the checksum",
       {{passes, kNak}, {invalid, kNak}, {invalid, kNak}, {a, kAck}},
       {a},
       "",
       nullptr},
      {"alike with an earlier copy, not the one before",
       {{a, kNak}, {passes, kNak}, {a, kAck}},
       {a},
       "",
       nullptr},
      {"one valid copy by the fifth, a byte of it never again: taken unconfirmed",
       {{invalid, kNak}, {a, kNak}, {invalid, kNak}, {invalid, kNak}, {invalid, kAck}},
       {a},
       "one valid copy of five",
       nullptr},
      {"the fifth valid, unlike the one before: taken unconfirmed",
       {{passes, kNak}, {badHead, kNak}, {badHead, kNak}, {badHead, kNak}, {a, kAck}},
       {a},
       "2 valid copies of five, none alike",
       nullptr},
      {"unlike copies and the fifth damaged: the latest valid one, marked",
       {{a, kNak}, {badHead, kNak}, {passes, kNak}, {badHead, kNak}, {badHead, kAck}},
       {passes},
       "2 valid copies of five, none alike",
       nullptr},
      {"silence is no copy",
       {{invalid, kNak}, {invalid, kNak}, {"", kNak}, {a, kNak}, {invalid, kNak}, {invalid, kAck}},
       {a},
       "one valid copy of five",
       nullptr},
      {"a duplicate of the packet taken before is no copy of this one",
       {{type, kAck},
        {type, kAck},
        {invalid, kNak},
        {invalid, kNak},
        {invalid, kNak},
        {a, kNak},
        {invalid, kAck}},
       {type, a},
       "one valid copy of five",
       nullptr},
      {"no valid copy, each damaged in another place: pieced together, each byte from two",
       {{letter, kNak}, {name, kNak}, {tag, kAck}},
       {a},
       "",
       nullptr},
      {"damaged copies of the packet taken before are never pieced into this one",
       {{type, kAck},
        {type1, kNak},
        {type2, kNak},
        {type3, kNak},
        {type, kAck},
        {a, kNak},
        {a, kAck}},
       {type, a},
       "",
       nullptr},
      {"no valid copy by the fifth: the sixth is not taken",
       {{invalid, kNak},
        {invalid, kNak},
        {invalid, kNak},
        {invalid, kNak},
        {invalid, kNak},
        {a, none}},
       {},
       "",
       "the sixth copy came, which the peer sends waiting for no answer"},
  };
}

// Runs one exchange on a wire whose waits take no time, the peer's
// next copy sent as each answer comes, and checks what was answered and
// taken and how it ended.
void RunConfirmCase(const ConfirmCase& k) {
  Wire w;
  velko::test::FakeClock clock;  // the waits take no time
  w.stream->SetClock(&clock);
  std::vector<std::string> answers;
  std::string pending;
  size_t next = 1;
  w.peer->Send(k.exchange.front().first);
  clock.onSleep = [&] {
    pending += w.peer->Waiting();
    for (; pending.size() >= kAck.size(); pending.erase(0, kAck.size())) {
      answers.push_back(pending.substr(0, kAck.size()));
      if (next < k.exchange.size()) w.peer->Send(k.exchange[next++].first);
    }
  };
  VouchingExchanger ex(true, w.stream.get());
  ex.SetCopies(PacketExchanger::Copies::kConfirm);
  ex.SetSixthCopyUnanswered(true);
  std::vector<std::string> taken;
  std::string ended;
  try {
    while (next < k.exchange.size() || taken.size() < k.taken.size()) {
      PacketBuffer in;
      ex.ReceivePacket(in, true, true, 0);
      taken.emplace_back(reinterpret_cast<const char*>(in.Data()), in.Length());
    }
  } catch (const ExchangeAborted& e) {
    ended = e.what();
  }
  pending += w.peer->Waiting();
  if (!pending.empty()) answers.push_back(pending);
  std::vector<std::string> want;
  for (const auto& [sent, answer] : k.exchange) {
    if (!answer.empty()) want.push_back(answer);
  }
  EXPECT_EQ(answers, want);
  EXPECT_EQ(taken, k.taken);
  EXPECT_EQ(ex.Unconfirmed(), k.unconfirmed);
  if (k.ended) {
    EXPECT_EQ(ended.rfind(k.ended, 0), 0u) << ended;
  } else {
    EXPECT_EQ(ended, "");
  }
}

// With copies confirmed while the peer has writes to spare (kConfirm), as
// the service runs it (the sixth copy left unanswered): a packet nothing
// vouches for is taken once each of its bytes came the same in another
// copy (an equal one, or copies damaged elsewhere), or once copies
// damaged in different places piece it together; on the peer's fifth
// copy without that, the latest valid copy is taken, marked unconfirmed,
// rather than ask for the sixth, which the peer sends as its exchange
// fails. Silence and duplicates of the packet taken before are no copies.
// The peer runs on the receiver's clock: its first copy is on the line
// from the start and each answer brings its next step (an empty one is
// silence, which the receiver's wait for a header outlasts).
TEST_F(ExchangerTest, ConfirmedWhileThePeerHasWritesToSpareElseTakenUnconfirmed) {
  for (const ConfirmCase& k : ConfirmCases()) {
    SCOPED_TRACE(k.name);
    RunConfirmCase(k);
  }
}

TEST_F(ExchangerTest, DuplicatesAreAcknowledgedAndSkippedAndSixOfThemAbort) {
  Wire w;
  const std::string first = WirePacket('D', std::string("TYPE:Register\0ZZZZ:\0", 20));
  const std::string second = WirePacket('D', std::string("FNAM:Ada\0ZZZZ:\0", 15));
  PacketExchanger ex(true, w.stream.get());
  std::string failure;
  std::vector<std::string> got;
  std::thread receiver([&] {
    for (int i = 0; i < 3; ++i) {
      PacketBuffer in;
      try {
        ex.ReceivePacket(in, true, true, 0);
      } catch (const ExchangeAborted& e) {
        failure = e.what();
        return;
      }
      got.push_back(std::string(reinterpret_cast<const char*>(in.Data()), in.Length()));
    }
  });
  w.peer->Send(first);
  EXPECT_EQ(w.peer->ReadPacket(), kAck);
  w.peer->Send(first);  // the 'Y' was lost, as far as the peer knows
  EXPECT_EQ(w.peer->ReadPacket(), kAck);
  w.peer->Send(second);
  EXPECT_EQ(w.peer->ReadPacket(), kAck);
  for (int i = 0; i < 6; ++i) {
    w.peer->Send(second);
    EXPECT_EQ(w.peer->ReadPacket(), kAck) << "copy " << i;
  }
  receiver.join();
  EXPECT_EQ(got, (std::vector<std::string>{first, second}));
  EXPECT_EQ(failure, "six duplicate packets");
  EXPECT_EQ(Count(ExchangerLines(w.trace), "PacketExchanger - Dup Packet Received"), 7);
}

TEST_F(ExchangerTest, SixInvalidPacketsAbortTheReceive) {
  Wire w;
  std::string bad = WirePacket('D', "xyz");
  bad.back() = static_cast<char>(bad.back() ^ 1);
  std::string failure;
  std::thread receiver([&] {
    PacketExchanger ex(true, w.stream.get());
    PacketBuffer in;
    try {
      ex.ReceivePacket(in, true, true, 0);
    } catch (const ExchangeAborted& e) {
      failure = e.what();
    }
  });
  for (int i = 0; i < 6; ++i) {
    w.peer->Send(bad);
    EXPECT_EQ(w.peer->ReadPacket(), kNak) << "attempt " << i;
  }
  receiver.join();
  EXPECT_EQ(failure, "no valid packet in six attempts (last: invalid packet: checksum mismatch)");
}

TEST_F(ExchangerTest, ALengthFieldAboveTheBoundIsABadHeaderAndTheBoundItselfIsTaken) {
  Wire w;
  // 65,536 is the largest length field taken: a payload of 65,534 bytes.
  std::string big(65534, 'b');
  const std::string largest = WirePacket('D', big);
  std::string tooLong = {'\x01', '\x00', '\x00', '\x01', '\x00', '\x01', '\x01', 'D'};
  PacketBuffer in;
  Side receiver([&] {
    PacketExchanger ex(true, w.stream.get());
    ex.ReceivePacket(in, true, true, 0);
  });
  w.peer->Send(tooLong);
  EXPECT_EQ(w.peer->ReadPacket(), kNak);
  w.peer->Send(largest);
  EXPECT_EQ(w.peer->ReadPacket(), kAck);
  EXPECT_EQ(receiver.Join(), "");
  EXPECT_EQ(in.Length(), 65536 + 8);
  EXPECT_EQ(Payload(in), big);
  const auto lines = ExchangerLines(w.trace);
  EXPECT_EQ(Count(lines, "In ReceivePacket only got 6"), 1);
  EXPECT_EQ(Count(lines, "Need 65538 more"), 1);
}

// A packet whose end never comes is no packet, even where the bytes that
// did come and the zeros in place of the rest would add up: a header alone
// (a packet of type 0 with checksum 0), or a data packet whose payload sums
// to 0 modulo 65536 with its checksum missing. Each attempt is answered 'N'
// until the receive gives up; nothing is taken.
TEST_F(ExchangerTest, APacketCutShortIsNeverTakenThoughItsMissingBytesWouldAddUp) {
  const std::string headerOnly = {'\x01', '\x00', '\x00', '\x00', '\x02', '\x2e'};
  const std::string zeroSum = WirePacket('D', std::string(256, '\xff') + "\xbb");
  struct Row {
    const char* name;
    std::string sent;
    bool requireData;  // the service's receive, else the wizard's reply
  };
  for (const Row& row : {Row{"a header alone", headerOnly, false},
                         Row{"no checksum", zeroSum.substr(0, zeroSum.size() - 2), true}}) {
    SCOPED_TRACE(row.name);
    Wire w;
    velko::test::FakeClock clock;  // the waits for the missing bytes take no time
    w.stream->SetClock(&clock);
    w.peer->Send(row.sent);
    PacketExchanger ex(row.requireData, w.stream.get());
    PacketBuffer in;
    std::string failure;
    try {
      ex.ReceivePacket(in, true, row.requireData, 0);
    } catch (const ExchangeAborted& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure.rfind("no valid packet in six attempts", 0), 0u) << failure;
    std::string answers;
    for (int i = 0; i < 6; ++i) answers += kNak;
    EXPECT_EQ(w.peer->Read(answers.size() + 1, 300), answers);
    const auto lines = ExchangerLines(w.trace);
    EXPECT_EQ(Count(lines, "Wrong Number Read"), 1);
    EXPECT_EQ(Count(lines, "Sent Ack"), 0);
  }
}

// A failure raised inside the read of a packet's rest is handled like a
// short read, and is not lost: the trace says what it was, and so does the
// receive's last failure that the abort carries.
TEST_F(ExchangerTest, AFailureRaisedInsideTheReadOfThePacketIsTracedAndKept) {
  struct FailingRest : DescriptorStream {
    using DescriptorStream::DescriptorStream;
    long ComInMin(void* buffer, long count, long tries) override {
      if (count != PacketBuffer::kHeadSize) throw std::runtime_error("the port went away");
      return DescriptorStream::ComInMin(buffer, count, tries);
    }
  };
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  FailingRest stream(sv[0], sv[0], true);
  MemorySink trace;
  stream.SetTraceOutput(&trace);
  RawPeer peer(sv[1]);
  const std::string packet = WirePacket('D', "FNAM:Ada");
  // Each 'N' brings the packet again, six times in all.
  std::thread sender([&] {
    for (int i = 0; i < 6; ++i) {
      peer.Send(packet);
      if (peer.Read(kNak.size(), 5000) != kNak) return;
    }
  });
  PacketExchanger ex(true, &stream);
  PacketBuffer in;
  std::string failure;
  try {
    ex.ReceivePacket(in, true, true, 0);
  } catch (const ExchangeAborted& e) {
    failure = e.what();
  }
  sender.join();
  EXPECT_EQ(failure,
            "no valid packet in six attempts (last: invalid packet: cut short (12 bytes after the "
            "header expected); the read failed: the port went away)");
  const auto lines = ExchangerLines(trace);
  EXPECT_EQ(Count(lines, "Read failed: the port went away"), 6);
  EXPECT_EQ(Count(lines, "Sent Ack"), 0);
}

TEST_F(ExchangerTest, APeerThatHangsUpMidPacketEndsTheReceiveAtOnce) {
  Wire w;
  std::string failure;
  auto start = Clock::now();
  std::thread receiver([&] {
    PacketExchanger ex(true, w.stream.get());
    PacketBuffer in;
    try {
      ex.ReceivePacket(in, true, true, 0);
    } catch (const ExchangeAborted& e) {
      failure = e.what();
    }
  });
  w.peer->Send(WirePacket('D', "half a packet").substr(0, 12));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  w.peer->Close();
  receiver.join();
  EXPECT_EQ(failure, "cancelled while receiving");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(w.stream->DropReason(), "the caller hung up");
}

// --- the sending side against a scripted peer -----------------------------

TEST_F(ExchangerTest, APeerAnsweringEverythingWithNakGetsSixCopies) {
  Wire w;
  const std::string packet = WirePacket('D', std::string("FNAM:Ada\0ZZZZ::\0\0", 17));
  std::string failure;
  std::thread sender([&] {
    PacketExchanger ex(false, w.stream.get());
    PacketBuffer out = DataPacket(std::string("FNAM:Ada\0ZZZZ::\0\0", 17));
    try {
      ex.SendPacket(out);
    } catch (const ExchangeAborted& e) {
      failure = e.what();
    }
  });
  int copies = 0;
  for (;;) {
    std::string got = w.peer->ReadPacket(1500);
    if (got.empty()) break;
    EXPECT_EQ(got, packet);
    ++copies;
    w.peer->Send(kNak);
  }
  sender.join();
  EXPECT_EQ(copies, 6);
  EXPECT_EQ(failure, "the packet went out six times without a 'Y' (last: the peer answered 'N')");
  EXPECT_EQ(Count(ExchangerLines(w.trace), "Sending 27 byte packet"), 6);
}

TEST_F(ExchangerTest, AnAnswerThatIsNoValidAckCountsAsNak) {
  Wire w;
  Side sender([&] {
    PacketExchanger ex(false, w.stream.get());
    PacketBuffer out = DataPacket("abc");
    EXPECT_EQ(ex.SendPacket(out), 'Y');
  });
  std::string badAck = kAck;
  badAck.back() = static_cast<char>(badAck.back() + 1);
  w.peer->ReadPacket();
  w.peer->Send(badAck);
  w.peer->ReadPacket();
  w.peer->Send(WirePacket('D', "not an answer"));
  w.peer->ReadPacket();
  w.peer->Send(kAck);
  EXPECT_EQ(sender.Join(), "");
  EXPECT_EQ(Count(ExchangerLines(w.trace), "Sending 13 byte packet"), 3);
}

// --- the start signal -----------------------------------------------------

TEST_F(ExchangerTest, AStartSignalWhoseLengthIsNotTwoIsNoStart) {
  Wire w;
  Side wizard([&] {
    PacketExchanger ex(false, w.stream.get());
    ex.StartExchange();
  });
  w.peer->Send(WirePacket('N', "x"));  // length field 3
  // The rest of the mismatched packet is tossed; the real signal follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  w.peer->Send(kNak);
  EXPECT_EQ(wizard.Join(), "");
  const auto lines = ExchangerLines(w.trace);
  EXPECT_EQ(Count(lines, "Packet len mismatch"), 1);
  EXPECT_EQ(Count(lines, "Received potential start nak Packet"), 2);
  EXPECT_EQ(Count(lines, "Packet is valid "), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Packet is valid ");
}

TEST_F(ExchangerTest, ThreeStartsWithoutAValidNakAbort) {
  Wire w;
  std::string failure;
  std::thread wizard([&] {
    PacketExchanger ex(false, w.stream.get());
    try {
      ex.StartExchange();
    } catch (const ExchangeAborted& e) {
      failure = e.what();
    }
  });
  for (int i = 0; i < 3; ++i) w.peer->Send(kAck);
  wizard.join();
  EXPECT_EQ(failure, "no start signal in three attempts");
  const auto lines = ExchangerLines(w.trace);
  EXPECT_EQ(Count(lines, "Packet is valid "), 3);
  EXPECT_EQ(Count(lines, "Y"), 3);
}

TEST_F(ExchangerTest, TheStartingRoleClearsTheLineThenSendsTheSignal) {
  Wire w;
  w.peer->Send("+++ATH noise");
  w.stream->SetCancelled(true);
  auto start = Clock::now();
  PacketExchanger ex(true, w.stream.get());
  ex.StartExchange();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(w.peer->Read(kNak.size(), 1000), kNak);
  EXPECT_FALSE(w.stream->Cancelled());
}

// The exchanger's own pauses (before the start signal, after a bad header)
// are waits of the stream like the others: on a fake clock they move the
// clock on and take no time.
TEST_F(ExchangerTest, TheExchangersPausesAreOnTheStreamsClock) {
  Wire w;
  velko::test::FakeClock clock;
  w.stream->SetClock(&clock);
  const auto start = Clock::now();
  PacketExchanger ex(true, w.stream.get());
  ex.StartExchange();
  EXPECT_EQ(w.peer->Read(kNak.size(), 1000), kNak);
  ASSERT_FALSE(clock.sleeps.empty());
  EXPECT_EQ(clock.sleeps.front(), 2000) << "the pause before the start signal";
  w.peer->Send("garbage!");  // no 01 00: a bad header, then the caller hangs up
  w.peer->Close();
  PacketBuffer in;
  EXPECT_THROW(ex.ReceivePacket(in, true, true, 0), ExchangeAborted);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_NE(std::find(clock.sleeps.begin() + 1, clock.sleeps.end(), 1000), clock.sleeps.end())
      << "the pause after the bad header";
}

TEST_F(ExchangerTest, WithoutAStreamNothingHappens) {
  PacketExchanger ex(false, nullptr);
  ex.StartExchange();
  PacketBuffer b = DataPacket("x");
  EXPECT_EQ(ex.SendPacket(b), 0);
  ex.ReceivePacket(b, true, true, 0);
  EXPECT_EQ(b.Length(), 11);  // untouched
  EXPECT_EQ(ex.WaitReply(), 'N');
}

// A peer implementation replaces one operation; the others call it
// through the table.
TEST_F(ExchangerTest, SendPacketWaitsThroughAReplacedWaitReply) {
  struct Impatient : PacketExchanger {
    using PacketExchanger::PacketExchanger;
    unsigned char WaitReply() override {
      ++waits;
      return waits < 3 ? 'N' : 'Y';
    }
    int waits = 0;
  };
  Wire w;
  Impatient ex(false, w.stream.get());
  PacketBuffer out = DataPacket("x");
  EXPECT_EQ(ex.SendPacket(out), 'Y');
  EXPECT_EQ(ex.waits, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.peer->ReadPacket(1000), WirePacket('D', "x"));
}

}  // namespace

TEST_F(ExchangerTest, CancelWhileWaitingForAPacketEndsTheReceiveWithinAPoll) {
  Wire w;
  std::string failure;
  Clock::time_point cancelledAt;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    cancelledAt = Clock::now();
    GlobalCancelFlag() = 1;
  });
  PacketExchanger ex(false, w.stream.get());
  PacketBuffer in;
  try {
    ex.ReceivePacket(in, true, false, 0);
  } catch (const ExchangeAborted& e) {
    failure = e.what();
  }
  const auto ended = Clock::now();
  canceller.join();
  GlobalCancelFlag() = 0;
  EXPECT_EQ(failure, "cancelled while receiving");
  EXPECT_LT(ended - cancelledAt, std::chrono::milliseconds(300));
  EXPECT_EQ(Count(ExchangerLines(w.trace), "In ReceivePacket only got -9999"), 1);
  EXPECT_EQ(w.peer->Read(10, 200), "");  // no 'N' to a line that was given up
}
