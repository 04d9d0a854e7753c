// The line-noise campaign's pieces: the damage of one direction and its
// packet reports, the relay program between a caller and a service written
// here, run as a user runs it, and the campaign's short form with real
// wizard sessions and the real service.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/PacketBuffer.h"
#include "platform/net/Net.h"
#include "platform/process/Process.h"
#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"
#include "tests/support/ServiceSupport.h"
#include "tests/support/StoredRegistrations.h"
#include "tools/line-noise/LineNoise.h"

using namespace velko::formats;

namespace {

using velko::noise::ByteDamage;
using velko::noise::DamagePlan;
using velko::noise::NoisyDirection;
using velko::noise::PacketReport;
using velko::noise::Rates;
using Clock = std::chrono::steady_clock;

// The packet has to be finished before Data and Length are read. The result is a copy made by
// length, so it outlives the buffer and keeps zero bytes.
std::string Packet(char type, const std::string& payload) {
  PacketBuffer b(static_cast<unsigned char>(type));
  b.Append(payload.data(), static_cast<int>(payload.size()));
  b.FinishPacket();
  return std::string(reinterpret_cast<const char*>(b.Data()), static_cast<size_t>(b.Length()));
}

// The explicit 28 is needed because the text contains zero bytes: without it the string would end
// after "FNAM:Ann". The finished packet has 38 bytes, 8 in front of the payload, 28 of payload and
// 2 of checksum, so payload byte 5, the 'A' of Ann, is byte 13 of the packet.
const std::string kFields = Packet('D', std::string("FNAM:Ann\0LNAM:Smith\0ZZZZ::\0\0", 28));

// Damage given byte by byte: index -> damage; every other byte is sent as
// it is.
class ScriptedPlan : public DamagePlan {
 public:
  explicit ScriptedPlan(std::map<size_t, ByteDamage> script) : script_(std::move(script)) {}
  ByteDamage Next() override {
    // Every call uses up one index, so the script fits the bytes only if the plan is asked once
    // per byte, in order. A script of {3, Hold(50)} leaves bytes 0 to 2 alone and delays the
    // fourth.
    const auto found = script_.find(at_++);
    return found == script_.end() ? ByteDamage{} : found->second;
  }

 private:
  std::map<size_t, ByteDamage> script_;
  // Runs on over several Take calls and packets: the acknowledgement sent after kFields starts at
  // index 38, beyond every index in the damage rows.
  size_t at_ = 0;
};

// Bit 0 is the lowest one: Flip(0) turns 'A' (0x41) into 0x40 and so takes 1 from the sum, while
// Flip(3) sets a clear bit and adds 8.
ByteDamage Flip(int bit) {
  ByteDamage d;
  d.flipBit = bit;
  return d;
}
ByteDamage Drop() {
  ByteDamage d;
  d.drop = true;
  return d;
}
ByteDamage Twice() {
  ByteDamage d;
  d.duplicate = true;
  return d;
}
// The delay counts from the time given to Take: a byte taken at 1000 with Hold(50) is due at 1050.
ByteDamage Hold(int ms) {
  ByteDamage d;
  d.delayMs = ms;
  return d;
}

std::string Through(NoisyDirection& d, const std::string& sent, int64_t now = 0) {
  d.Take(reinterpret_cast<const unsigned char*>(sent.data()), sent.size(), now);
  std::string out;
  // A time no byte can be due after releases everything, held-back bytes included, without
  // waiting.
  d.TakeDue(INT64_MAX, &out);
  return out;
}

// One case of damage to kFields. In "DroppedAndDuplicated", byte 20 ('M', 77) is lost and byte 21
// (':', 58) comes twice, so the packet keeps its 38 bytes but its sum falls by 19 and the damage
// still shows. In "TwoFlipsThatAdd", both bits were clear, which raises the sum by 2 + 16 = 18.
struct DamageRow {
  const char* name;
  std::map<size_t, ByteDamage> script;  // by index into kFields
  // False for a delay alone: bytes that arrive late but unchanged are not damage.
  bool reported;
  bool passes;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const DamageRow& row, std::ostream* os) {
  *os << row.name;
}

class DamageTest : public velko::test::HomeTestWithParam<DamageRow> {};

// The report says whether the damaged bytes would still be taken as a
// packet: only damage that cancels out in the sum gets through.
TEST_P(DamageTest, EachDamagedPacketIsReportedWithWhetherItStillPasses) {
  const DamageRow& row = GetParam();
  NoisyDirection d(std::make_unique<ScriptedPlan>(row.script));
  // The packet, then an acknowledgement that is left alone.
  const std::string ack = Packet('Y', "");
  const std::string out = Through(d, kFields + ack);
  const std::vector<PacketReport> reports = d.TakeReports();
  // Must be an ASSERT: the checks further down index reports[0].
  ASSERT_EQ(reports.size(), row.reported ? 1u : 0u);
  // Two packets are counted in every row, even when the start byte is dropped, so packets are told
  // apart by the bytes that came in and not by what is left of them.
  EXPECT_EQ(d.Totals().packets, 2u);
  EXPECT_EQ(out.substr(out.size() - ack.size()), ack);
  if (!row.reported) {
    EXPECT_EQ(out, kFields + ack);
    return;
  }
  EXPECT_EQ(reports[0].number, 1u);
  EXPECT_EQ(reports[0].type, 'D');
  // The length covers what follows the first 8 bytes, checksum included: 38 - 8 = 30.
  EXPECT_EQ(reports[0].length, kFields.size() - 8);
  EXPECT_EQ(reports[0].passes, row.passes);
  EXPECT_NE(out, kFields + ack);
  EXPECT_EQ(d.Totals().passedPackets, row.passes ? 1u : 0u);
}

// Byte 13 is 'A' (0x41), byte 14 'n' (0x6E); bit 0 is set in the first and
// clear in the second, so flipping both leaves the sum as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, DamageTest,
    testing::Values(DamageRow{"Untouched", {}, false, false},
                    DamageRow{"OnlyHeldBack", {{5, Hold(30)}}, false, false},
                    DamageRow{"OneFlip", {{13, Flip(3)}}, true, false},
                    DamageRow{"TwoFlipsThatCancel", {{13, Flip(0)}, {14, Flip(0)}}, true, true},
                    DamageRow{"TwoFlipsThatAdd", {{13, Flip(1)}, {14, Flip(4)}}, true, false},
                    // Bit 0 of the checksum's low byte and of a payload byte
                    // that moves the sum the same way ('A' loses 1, 'n' gains 1).
                    DamageRow{"FlipInTheChecksumMatchedByOneInThePayload",
                              {{(kFields.back() & 1) ? size_t{13} : size_t{14}, Flip(0)},
                               {kFields.size() - 1, Flip(0)}},
                              true,
                              true},
                    DamageRow{"Dropped", {{20, Drop()}}, true, false},
                    DamageRow{"Duplicated", {{20, Twice()}}, true, false},
                    DamageRow{"DroppedAndDuplicated", {{20, Drop()}, {21, Twice()}}, true, false},
                    DamageRow{"StartByteLost", {{0, Drop()}}, true, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LineNoiseTest, AHeldBackByteHoldsBackEverythingAfterIt) {
  NoisyDirection d(std::make_unique<ScriptedPlan>(std::map<size_t, ByteDamage>{{3, Hold(50)}}));
  const std::string sent = "abcdefgh";
  // Only "abcdef" is handed over at 1000. The 'd' at index 3 is due at 1050, so "abc" can leave at
  // once while 'e' and 'f' queue behind it.
  d.Take(reinterpret_cast<const unsigned char*>(sent.data()), 6, 1000);
  std::string out;
  d.TakeDue(1000, &out);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(d.NextDueMs(), 1050);
  // Bytes that come later wait behind it too.
  d.Take(reinterpret_cast<const unsigned char*>(sent.data()) + 6, 2, 1020);
  // One millisecond before the 'd' is due nothing more may leave, not even 'g' and 'h', which have
  // no delay of their own. Overtaking would reorder the stream.
  d.TakeDue(1049, &out);
  EXPECT_EQ(out, "abc");
  d.TakeDue(1050, &out);
  EXPECT_EQ(out, sent);
  EXPECT_FALSE(d.Pending());
  // -1 means that nothing is waiting.
  EXPECT_EQ(d.NextDueMs(), -1);
  // Only the byte that was itself delayed counts, not those held up behind it.
  EXPECT_EQ(d.Totals().delayed, 1u);
}

TEST(LineNoiseTest, ASeedDamagesTheSameBytesTheSameWayAndAnotherDiffers) {
  Rates rates;
  rates.flip = rates.drop = rates.duplicate = 0.02;
  std::string sent;
  for (int i = 0; i < 20; ++i) sent += kFields;
  // Damage is a function of seed, call number and direction together. The checks below change one
  // of the three at a time, and each change must give a different result.
  auto run = [&](uint64_t seed, uint64_t call, int direction) {
    NoisyDirection d(velko::noise::SeededPlan(rates, seed, call, direction));
    // In pieces of different sizes: only the places count.
    std::string out;
    // The last piece may be shorter than 7 bytes, hence the min. The offset also serves as the
    // time, which must not influence which bytes are hit.
    for (size_t at = 0; at < sent.size(); at += 7) {
      d.Take(reinterpret_cast<const unsigned char*>(sent.data()) + at,
             std::min<size_t>(7, sent.size() - at), static_cast<int64_t>(at));
      d.TakeDue(INT64_MAX, &out);
    }
    return out;
  };
  const std::string first = run(7, 1, 0);
  EXPECT_NE(first, sent) << "at 2% a byte, 640 bytes are damaged";
  EXPECT_EQ(run(7, 1, 0), first);
  EXPECT_NE(run(8, 1, 0), first);
  EXPECT_NE(run(7, 2, 0), first);
  EXPECT_NE(run(7, 1, 1), first);

  // Rates start out at zero, so this plan must pass everything unchanged; a drop rate of 1 below
  // must let nothing through.
  Rates none;
  EXPECT_EQ(
      Through(*std::make_unique<NoisyDirection>(velko::noise::SeededPlan(none, 7, 1, 0)), sent),
      sent);
  Rates all;
  all.drop = 1;
  EXPECT_EQ(
      Through(*std::make_unique<NoisyDirection>(velko::noise::SeededPlan(all, 7, 1, 0)), sent), "");
}

TEST(LineNoiseTest, SeededRatesComeOutNearWhatWasAsked) {
  Rates rates;
  rates.flip = 0.01;
  rates.duplicate = 0.001;
  NoisyDirection d(velko::noise::SeededPlan(rates, 1, 1, 0));
  const std::string sent(200000, 'x');
  Through(d, sent);
  // 200000 bytes at 0.01 give 2000 flips on average, with a standard deviation of about 45, and at
  // 0.001 they give 200 duplicates with about 14. The margins are over four deviations wide, and
  // the fixed seed makes the outcome the same in every run.
  EXPECT_NEAR(static_cast<double>(d.Totals().flipped), 2000, 200);
  EXPECT_NEAR(static_cast<double>(d.Totals().duplicated), 200, 60);
  EXPECT_EQ(d.Totals().dropped, 0u);
  // Holds because nothing is dropped here: each duplicate adds exactly one byte to the output.
  EXPECT_EQ(d.Totals().bytesOut, sent.size() + d.Totals().duplicated);
  EXPECT_EQ(d.Totals().looseBytes, sent.size()) << "no packet in them";
}

TEST(LineNoiseTest, RatesAreReadAsFractionsOrDecimalsFromZeroToOne) {
  const std::pair<const char*, double> good[] = {{"1/10000", 1e-4}, {"0.001", 1e-3}, {"1e-3", 1e-3},
                                                 {"0", 0},          {"1", 1},        {"3/4", 0.75}};
  for (const auto& [text, value] : good) {
    // Starts at a value outside the valid range, so a parser that returns true without storing a
    // result fails the comparison.
    double rate = -1;
    EXPECT_TRUE(velko::noise::ParseRate(text, &rate)) << text;
    EXPECT_DOUBLE_EQ(rate, value) << text;
  }
  // The refused texts cover values outside 0 to 1, a zero divisor, half a fraction, non-numbers, a
  // number too large for a double (1e400) and blanks on either side.
  for (const char* text :
       {"", "-0.1", "1.5", "2/1", "1/0", "1/", "/2", "x", "nan", "inf", " 1", "1e400", "0.1 "}) {
    double rate = -1;
    EXPECT_FALSE(velko::noise::ParseRate(text, &rate)) << text;
  }
}

// --- The relay program ------------------------------------------------------

using Ran = velko::test::ToolRun;

// A file that does not exist reads as an empty string, which lets Relay poll its log before the
// child has created it. Each call opens the file afresh and so sees what was added since.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Temp(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

// A program run to its end (killed after ms).
Ran RunToEnd(const std::string& program, const std::vector<std::string>& args, int ms) {
  const Ran ran = velko::test::RunTool(program, args, {.limitMs = ms});
  if (ran.status == -2) ADD_FAILURE() << program << " still ran after " << ms << " ms";
  return ran;
}

// The relay as a child, with its log in a file; stopped at the end.
class Relay {
 public:
  explicit Relay(std::vector<std::string> args) : log_(Temp("relay-" + std::to_string(++count_))) {
    velko::process::Command command;
    command.argv = {LINE_NOISE};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.argv.insert(command.argv.end(), {"--log", log_});
    command.in = velko::process::Io::kInherit;
    std::string error;
    child_.Start(command, &error);
  }
  ~Relay() { Stop(); }
  int Port() const {
    const std::string marker = "listening on 127.0.0.1:";
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      const std::string log = Slurp(log_);
      const size_t at = log.find(marker);
      if (at != std::string::npos) return std::atoi(log.c_str() + at + marker.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  std::string Log() const { return Slurp(log_); }
  // Waits for `text` in the log.
  bool WaitFor(const std::string& text, int ms) const {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    do {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    return false;
  }
  int Stop() {
    if (!child_.Running()) return status_;
    status_ = child_.Stop(SIGTERM, velko::process::kNoLimit).ShellStatus();
    return status_;
  }

 private:
  static inline int count_ = 0;
  std::string log_;
  velko::process::Child child_;
  int status_ = -1;
};

// A listener on 127.0.0.1, its port in *port.
int Listener(int* port) {
  std::string error;
  const int fd = velko::net::ListenLoopback(0, {.backlog = 4, .nonBlocking = false}, port, &error);
  EXPECT_GE(fd, 0) << error;
  return fd;
}

int Connect(int port) {
  std::string error;
  return velko::net::ConnectLoopback(port, 5000, &error);
}

// Everything that comes on fd until the far side closes (or ms ran out).
std::string ReadUntilClosed(int fd, int ms) {
  std::string got;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 20 ms lets the loop check its deadline while nothing arrives. Running
    // out of time returns what came so far, and the caller cannot tell that from a close.
    if (::poll(&p, 1, 20) != 1) continue;
    char buf[4096];
    const ssize_t r = ::read(fd, buf, sizeof buf);
    // 0 is the far side's orderly close and a negative value an error such as a reset; both end
    // the reading and keep the bytes already received.
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may accept only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL turns a
    // closed far side into an error return, where SIGPIPE would end the whole test program.
    const ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// One call through the relay: the caller sends `up` and hangs up its
// sending side, the service sends `down` and closes; what each received.
struct Carried {
  std::string atService, atCaller;
};

Carried CallThrough(const std::vector<std::string>& relayArgs, const std::string& up,
                    const std::string& down, std::string* log = nullptr) {
  int servicePort = 0;
  // The listener comes first because the relay needs its port on the command line.
  const int listener = Listener(&servicePort);
  std::vector<std::string> args = {"--to", "127.0.0.1:" + std::to_string(servicePort)};
  args.insert(args.end(), relayArgs.begin(), relayArgs.end());
  Relay relay(args);
  const int port = relay.Port();
  EXPECT_GT(port, 0) << relay.Log();
  Carried carried;
  // The thread writes only atService and this function only atCaller until the join, so the two
  // need no lock. The wait for a caller is bounded, because the join would otherwise hang when the
  // relay never connects.
  std::thread service([&] {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Both ends send everything before they read. At least one direction must therefore fit into
    // the buffers along the way, or both could block; `up` is the small one here, at most 40 * 38
    // = 1520 bytes.
    SendAll(fd, down);
    carried.atService = ReadUntilClosed(fd, 10000);
    ::close(fd);
  });
  const int caller = Connect(port);
  // EXPECT and not ASSERT: a fatal assertion cannot be used in a function that returns a value,
  // and leaving here with the thread unjoined would end the program.
  EXPECT_GE(caller, 0);
  // The shutdown after it closes only the sending half. The service thus sees the end of `up`
  // while the caller can still receive `down`.
  SendAll(caller, up);
  ::shutdown(caller, SHUT_WR);
  carried.atCaller = ReadUntilClosed(caller, 10000);
  ::close(caller);
  service.join();
  ::close(listener);
  // The call's closing line must be in the log before the relay is told to stop; the log is then
  // read after Stop, when nothing more is written to it.
  EXPECT_TRUE(relay.WaitFor("call 1 ended: ", 5000)) << relay.Log();
  EXPECT_EQ(relay.Stop(), 0);
  if (log) *log = relay.Log();
  return carried;
}

std::string Blob(size_t n, unsigned seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // A linear congruential generator: the same seed gives the same bytes, and unsigned overflow
    // wraps as defined. The byte is taken from bits 16 to 23 because the lowest bits of such a
    // generator repeat after a few steps.
    seed = seed * 1103515245u + 12345u;
    s += static_cast<char>(seed >> 16);
  }
  return s;
}

TEST(LineNoiseRelayTest, WithoutNoiseEveryByteArrivesAsSentBothWays) {
  std::string up;
  // 30 packets of 38 bytes are 1140 bytes, the figure the log must show both in and out.
  for (int i = 0; i < 30; ++i) up += kFields;
  const std::string down = Blob(100000, 3);
  std::string log;
  const Carried c = CallThrough({}, up, down, &log);
  EXPECT_EQ(c.atService, up);
  EXPECT_EQ(c.atCaller, down);
  EXPECT_NE(log.find("call 1 ended: caller>service " + std::to_string(up.size()) + " bytes in, " +
                     std::to_string(up.size()) + " out, 30 packets, 0 damaged"),
            std::string::npos)
      << log;
}

TEST(LineNoiseRelayTest, TheSameSeedDamagesACallTheSameWayAndLogsEveryDamagedPacket) {
  std::string up;
  for (int i = 0; i < 40; ++i) up += kFields;
  const std::string down = Blob(3000, 5);
  const std::vector<std::string> noise = {"--seed",  "42",    "--flip",      "1/100",
                                          "--drop",  "1/300", "--duplicate", "1/300",
                                          "--delay", "1/500", "--delay-ms",  "20"};
  std::string log;
  const Carried first = CallThrough(noise, up, down, &log);
  EXPECT_NE(first.atService, up);
  EXPECT_NE(first.atCaller, down);
  // Every CallThrough starts a fresh relay, so this is call 1 again and gets the same damage. A
  // second call through the first relay would be call 2 and differ.
  const Carried again = CallThrough(noise, up, down);
  EXPECT_EQ(again.atService, first.atService);
  EXPECT_EQ(again.atCaller, first.atCaller);
  std::vector<std::string> other = noise;
  // Index 1 is the value after "--seed", so that pair has to stay at the front of the list.
  other[1] = "43";
  EXPECT_NE(CallThrough(other, up, down).atService, first.atService);

  // One line per damaged packet, and the call's figures agree with them.
  size_t damaged = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // Only lines that begin this way count. The other direction carries arbitrary bytes and not a
    // known number of packets, so its lines are left out.
    if (line.find("call 1 caller>service packet ") == 0) {
      ++damaged;
      EXPECT_NE(line.find("'D' length 30: flipped "), std::string::npos) << line;
      EXPECT_TRUE(line.find("; fails the checksum") != std::string::npos ||
                  line.find("; passes the checksum") != std::string::npos)
          << line;
    }
  }
  EXPECT_GT(damaged, 0u) << log;
  EXPECT_NE(log.find("caller>service " + std::to_string(up.size()) + " bytes in, " +
                     std::to_string(first.atService.size()) + " out, 40 packets, " +
                     std::to_string(damaged) + " damaged"),
            std::string::npos)
      << log;
}

TEST(LineNoiseRelayTest, ACallThatCannotGoOnIsEndedAndLogged) {
  const int port = velko::net::FreeLoopbackPort();  // nothing listens there
  Relay relay({"--to", "127.0.0.1:" + std::to_string(port), "--calls", "1"});
  const int relayPort = relay.Port();
  ASSERT_GT(relayPort, 0);
  const int caller = Connect(relayPort);
  ASSERT_GE(caller, 0);
  EXPECT_EQ(ReadUntilClosed(caller, 5000), "");
  ::close(caller);
  EXPECT_TRUE(relay.WaitFor("call 1 from 127.0.0.1:", 5000));
  EXPECT_TRUE(relay.WaitFor(": cannot reach 127.0.0.1:" + std::to_string(port), 5000))
      << relay.Log();
  EXPECT_TRUE(relay.WaitFor("stopped after 1 calls", 5000)) << "--calls 1 ends it";
}

TEST(LineNoiseRelayTest, HelpListsEveryOptionAndEachOptionIsBounded) {
  const Ran help = RunToEnd(LINE_NOISE, {"--help"}, 5000);
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--to HOST:PORT", "--listen PORT", "--seed N", "--flip RATE",
                             "--drop RATE", "--duplicate RATE", "--delay RATE", "--rate RATE",
                             "--delay-ms MS", "--calls N", "--log FILE", "--help"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;

  // Many values lie just outside their limit: 65536 for a port, 60001 for the delay, and
  // 18446744073709551616, which is 2^64 and one more than 64 bits hold.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{}, "--to HOST:PORT is needed"},
      {{"--to", "localhost:7301"}, "--to takes an IPv4 address and a port"},
      {{"--to", "127.0.0.1:0"}, "--to takes an IPv4 address and a port"},
      {{"--to", "127.0.0.1:1", "--listen", "65536"}, "--listen takes a port from 0 to 65535"},
      {{"--to", "127.0.0.1:1", "--seed", "-1"}, "--seed takes a number"},
      {{"--to", "127.0.0.1:1", "--seed", "18446744073709551616"}, "--seed takes a number"},
      {{"--to", "127.0.0.1:1", "--flip", "1.5"}, "--flip takes a rate from 0 to 1"},
      {{"--to", "127.0.0.1:1", "--rate", "1/0"}, "--rate takes a rate from 0 to 1"},
      {{"--to", "127.0.0.1:1", "--delay-ms", "0"}, "--delay-ms takes milliseconds from 1"},
      {{"--to", "127.0.0.1:1", "--delay-ms", "60001"}, "--delay-ms takes milliseconds from 1"},
      {{"--to", "127.0.0.1:1", "--calls", "0"}, "--calls takes a number from 1 to 1000000"},
      {{"--to", "127.0.0.1:1", "--drop"}, "--drop needs a value"},
      {{"--to", "127.0.0.1:1", "--loud", "1"}, "unknown option --loud"},
  };
  for (const auto& [args, message] : bad) {
    const Ran ran = RunToEnd(LINE_NOISE, args, 5000);
    // A refused option must give exit code 2 and its message on the error stream.
    EXPECT_EQ(ran.status, 2) << message;
    EXPECT_NE(ran.err.find(message), std::string::npos) << ran.err;
  }
}

// --- The service behind the noisy line ---------------------------------------

using velko::test::Ack;
using velko::test::Nak;

class NoisyLineServiceTest : public velko::test::HomeTest {};

// The relay's seed: its damage leaves several of the calls below a field
// packet with one valid copy in five (their replies arrive), and confirms
// others.
constexpr char kNoisySeed[] = "4";

// A wizard's side of a registration, kept to the wizard's rules: a valid
// start signal (three waits at most), each packet written until a whole
// 'Y' answers it, anything else taken as 'N', the line cleared before each
// write, the sixth write sent as the call fails without waiting; the reply
// answered 'Y' when it is a valid data packet, else 'N' (six reads), then
// the line hung up.
class WizardRules {
 public:
  explicit WizardRules(int port) : call_(port) {}
  // Its own address, which the relay logs.
  std::string Peer() const { return call_.Peer(); }
  // True when the reply came and was acknowledged.
  bool Register(const std::vector<std::string>& payloads) {
    bool started = false;
    for (int wait = 0; wait < 3 && !started; ++wait) {
      Answer();
      started = in_.compare(0, Nak().size(), Nak()) == 0;
      in_.clear();
    }
    if (!started) return false;
    int sequence = 1;
    for (const std::string& payload : payloads) {
      const std::string packet = velko::test::WirePacket('D', payload, ++sequence);
      bool taken = false;
      for (int write = 1; write <= 6 && !taken; ++write) {
        in_.clear();
        call_.Read(4096, 1);
        if (!call_.Send(packet) || write == 6) return false;
        Answer();
        taken = in_.compare(0, Ack().size(), Ack()) == 0;
        in_.erase(0, taken ? Ack().size() : std::string::npos);
      }
    }
    for (int read = 0; read < 6; ++read) {
      if (in_.empty()) Answer();
      const bool valid = velko::noise::IsWholeValidPacket(in_) && in_[7] == 'D';
      in_.clear();
      if (!call_.Send(valid ? Ack() : Nak())) return false;
      if (valid) return true;
    }
    return false;
  }

 private:
  // What comes next: up to 15 s for its first byte, then until the line
  // has been quiet for 300 ms.
  void Answer() {
    std::string more = call_.Read(1, 15000);
    while (!more.empty()) {
      in_ += more;
      more = call_.Read(4096, 300);
    }
  }

  velko::test::Call call_;
  std::string in_;
};

// A field packet whose copies the line cuts short, through the relay to
// the real service at its default rule: the record type is taken on its
// first valid copy; the fields wait for their bytes to come again while
// the caller has writes to spare, and a call whose five copies brought one
// valid one is kept, its buyer told it went through, and the registration
// marked unconfirmed: in the store, in the session's log line and in
// velko-tool's list; a call confirmed carries no mark. The damage is the
// seed's, the same for each call whatever the timing.
TEST_F(NoisyLineServiceTest, FieldsLeftUnconfirmedAreKeptMarkedAndListed) {
  const std::string store = Temp("noisy-line.sqlite");
  const std::string scripts = Temp("noisy-line-scripts");
  ::mkdir(scripts.c_str(), 0700);
  velko::test::ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--store", store, "--scripts", scripts});
  const int servicePort = service.Port();
  ASSERT_NE(servicePort, 0) << service.Log();
  // A byte dropped cuts a copy short, so it is never valid and confirms
  // nothing; at this rate most copies of the fields come cut short, a
  // record type packet seldom.
  Relay relay({"--to", "127.0.0.1:" + std::to_string(servicePort), "--seed", kNoisySeed, "--drop",
               "1/110"});
  const int port = relay.Port();
  ASSERT_GT(port, 0) << relay.Log();

  constexpr int kCallers = 12;
  std::vector<std::vector<velko::load::Record>> sent(kCallers);
  std::vector<char> completed(kCallers, 0);
  std::vector<std::string> callerPeers(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    sent[i] = {{"PCOD", "PRKD771"},
               {"FNAM", "Ada"},
               {"LNAM", "Lovelace"},
               {"ADD1", "12 Analytical Row"},
               {"ADD2", "Serial NL-" + std::to_string(100 + i)},
               {"CITY", "London"},
               {"ZIPC", "NW1 6XE"},
               {"EMAL", "ada@example.org"},
               {"PHON", "+44 20 7946 0000"},
               {"NOTE", "a field packet long enough for the line to damage most copies"}};
    callers.emplace_back([&, i] {
      WizardRules wizard(port);
      callerPeers[i] = wizard.Peer();
      completed[i] = wizard.Register(
          {velko::test::RecordRun({{"TYPE", "Register"}}), velko::test::RecordRun(sent[i])});
    });
  }
  for (std::thread& t : callers) t.join();
  // Which caller each registration came from: the service knows a call by
  // the relay's address toward it, which the relay logs for each caller's
  // (a serial damaged past the checksum may be another caller's).
  std::map<std::string, int> byServicePeer;
  const std::string relayLog = relay.Log();
  for (int i = 0; i < kCallers; ++i) {
    const std::string marker = " from " + callerPeers[i] + ": connected to ";
    const size_t at = relayLog.find(marker);
    ASSERT_NE(at, std::string::npos) << callerPeers[i] << "\n" << relayLog;
    const size_t as = relayLog.find(" as ", at) + 4;
    byServicePeer[relayLog.substr(as, relayLog.find('\n', as) - as)] = i;
  }

  const auto stored = velko::test::Stored(store);
  const velko::test::ToolRun list =
      velko::test::RunTool(VELKO_TOOL, {"registrations", "--store", store});
  EXPECT_EQ(list.status, 0) << list.err;
  int marked = 0, markedAndCompleted = 0;
  std::vector<char> found(kCallers, 0);
  for (const velko::service::Registration& r : stored) {
    SCOPED_TRACE("registration " + std::to_string(r.id));
    ASSERT_EQ(byServicePeer.count(r.peer), 1u) << r.peer;
    const int from = byServicePeer[r.peer];
    EXPECT_FALSE(found[from]) << "stored twice";
    found[from] = 1;
    std::vector<velko::service::StoredRecord> asSent;
    for (const auto& [tag, value] : sent[from]) asSent.push_back({tag, value});
    EXPECT_EQ(r.fields, asSent) << "what was kept, marked or not, is the one valid copy";
    const std::string line = service.SessionLine(r.peer);
    const size_t at = list.out.find("\n" + std::to_string(r.id) + "  ");
    const std::string listed = list.out.substr(at + 1, list.out.find('\n', at + 1) - at - 1);
    if (r.unconfirmed.empty()) {
      EXPECT_EQ(line.find("unconfirmed"), std::string::npos) << line;
      EXPECT_EQ(listed.find("UNCONFIRMED"), std::string::npos) << listed;
      continue;
    }
    ++marked;
    markedAndCompleted += completed[from];
    EXPECT_EQ(r.unconfirmed.rfind("the fields (", 0), 0u) << r.unconfirmed;
    EXPECT_NE(line.find(", unconfirmed: " + r.unconfirmed), std::string::npos) << line;
    EXPECT_NE(listed.find("  UNCONFIRMED: " + r.unconfirmed), std::string::npos) << list.out;
  }
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_TRUE(found[i] || !completed[i]) << "caller " << i << " completed, nothing stored";
  }
  EXPECT_GT(marked, 0) << "the seed's damage left some call one valid copy of its fields\n"
                       << service.Log();
  EXPECT_GT(markedAndCompleted, 0) << "and its buyer saw the call go through";
  EXPECT_GT(static_cast<int>(stored.size()), marked) << "some calls were confirmed";
}

// --- The campaign's short form ----------------------------------------------

// The figure of a row of the campaign's table: its name, padded to 48
// characters, then the figure.
long Figure(const std::string& out, const std::string& row) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Two blanks of indent and 48 characters of name fill columns 0 to 49, a separator follows,
    // and the figure starts at 51, where atol skips leading blanks. The first line that begins
    // with `row` is used, so a name must not be the start of an earlier row's.
    if (line.rfind("  " + row, 0) == 0 && line.size() > 51) return std::atol(line.c_str() + 51);
  }
  // A missing row gives -1, so a check for 0 fails when the table lacks the row.
  return -1;
}

// On two copies of each packet, so that even damage past the checksum is
// never stored, whatever the timing does to where the damage falls.
TEST(LineNoiseCampaignTest, ShortFormNoneHungNoneStoredWrongAndTheNoiseDidDamage) {
  const Ran ran = RunToEnd(LINE_NOISE_CAMPAIGN,
                           {"--run", "flip=1/1000,drop=1/3000,duplicate=1/3000,delay=1/2000",
                            "--sessions", "4", "--parallel", "2", "--service-seconds", "30",
                            "--bound", "120", "--seed", "3", "--copies", "2"},
                           280000);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  const long completed = Figure(ran.out, "sessions completed");
  const long clean = Figure(ran.out, "failed cleanly");
  // Every one of the four sessions must end in one of these two ways; which of them may vary with
  // timing.
  EXPECT_EQ(completed + clean, 4) << ran.out;
  EXPECT_EQ(Figure(ran.out, "failed otherwise"), 0) << ran.out;
  EXPECT_EQ(Figure(ran.out, "hung"), 0) << ran.out;
  EXPECT_EQ(Figure(ran.out, "stored but different from what was sent"), 0) << ran.out;
  EXPECT_EQ(Figure(ran.out, "calls completed with nothing stored"), 0) << ran.out;
  // Without this check a run in which the noise did nothing would meet all the goals above.
  EXPECT_GT(Figure(ran.out, "packets damaged"), 0) << ran.out;
  // At least, not exactly: a registration can be stored although its session did not complete.
  EXPECT_GE(Figure(ran.out, "registrations stored"), completed) << ran.out;
  EXPECT_NE(ran.out.find("goals met: none hung, none stored wrong"), std::string::npos) << ran.out;
}

// The frontier in short: each of the four rules on the same seeds, a run
// each, and the table after them holds each run's own figures, in order.
TEST(LineNoiseCampaignTest, TheFrontierRunsEachRuleAndTabulatesTheRuns) {
  const Ran ran =
      RunToEnd(LINE_NOISE_CAMPAIGN,
               {"--run", "flip=1/800", "--sessions", "2", "--parallel", "2", "--service-seconds",
                "30", "--bound", "120", "--seed", "5", "--frontier"},
               280000);
  // Every rule but 1 keeps nothing wrong unmarked; 1 may keep damage.
  std::vector<std::string> runs;
  for (size_t at = ran.out.find("Line noise "); at != std::string::npos;) {
    const size_t next = ran.out.find("\nLine noise ", at);
    runs.push_back(ran.out.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next == std::string::npos ? next : next + 1;
  }
  ASSERT_EQ(runs.size(), 4u) << ran.out;
  const char* const rules[] = {"1", "2", "auto", "confirm"};
  const size_t table = ran.out.find("\nFrontier: 2 sessions a run, seed 5.");
  ASSERT_NE(table, std::string::npos) << ran.out;
  std::istringstream rows(ran.out.substr(table));
  std::string line;
  for (int skip = 0; skip < 4; ++skip) std::getline(rows, line);  // blank, caption, heading
  EXPECT_EQ(line.substr(0, 20), "  rate       copies ") << ran.out;
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(rules[i]);
    EXPECT_NE(runs[i].find(std::string("; seed 5; the service takes ")), std::string::npos);
    ASSERT_TRUE(std::getline(rows, line)) << ran.out;
    std::istringstream cells(line);
    std::string rate, copies;
    long completed = -1, wrong = -1, unconfirmed = -1, ofThem = -1, failed = -1;
    cells >> rate >> copies >> completed >> wrong >> unconfirmed >> ofThem >> failed;
    EXPECT_EQ(rate, "flip=1/800");
    EXPECT_EQ(copies, rules[i]);
    EXPECT_EQ(completed, Figure(runs[i], "sessions completed")) << runs[i];
    EXPECT_EQ(wrong, Figure(runs[i], "stored wrong without the unconfirmed mark")) << runs[i];
    EXPECT_EQ(unconfirmed, Figure(runs[i], "stored marked unconfirmed")) << runs[i];
    EXPECT_EQ(failed, Figure(runs[i], "stored, though the wizard saw its call fail")) << runs[i];
    EXPECT_EQ(Figure(runs[i], "hung"), 0) << runs[i];
    EXPECT_TRUE(i == 0 || wrong == 0) << runs[i];
    EXPECT_TRUE(i == 3 || unconfirmed == 0) << "only confirm marks";
  }
}

TEST(LineNoiseCampaignTest, HelpListsItsOptionsAndBadOnesAreRefused) {
  const Ran help = RunToEnd(LINE_NOISE_CAMPAIGN, {"--help"}, 5000);
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--rate RATE", "--run KIND=RATE", "--sessions N", "--parallel N",
                             "--seed N", "--bound SECONDS", "--service-seconds N", "--delay-ms MS",
                             "--copies 1|2|auto", "--work DIR", "--bin DIR", "--scripts DIR"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_NE(help.out.find("--copies 1|2|auto|confirm"), std::string::npos);
  EXPECT_NE(help.out.find("--frontier"), std::string::npos);
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--sessions", "0"}, "--sessions takes a number from 1 to 10000"},
      {{"--parallel", "33"}, "--parallel takes a number from 1 to 32"},
      {{"--bound", "9"}, "--bound takes a number from 10 to 3600"},
      {{"--copies", "3"}, "--copies takes 1, 2, auto or confirm"},
      {{"--rate", "2"}, "--rate takes a rate from 0 to 1"},
      {{"--run", "flip=1/10,flip=1/20"}, "each kind once"},
      {{"--run", "hiss=1/10"}, "--run knows the kinds flip, drop, duplicate and delay"},
      {{"--bin", "/nonexistent"}, "no velko-service in /nonexistent"},
  };
  for (const auto& [args, message] : bad) {
    const Ran ran = RunToEnd(LINE_NOISE_CAMPAIGN, args, 5000);
    EXPECT_EQ(ran.status, 2) << message;
    EXPECT_NE(ran.err.find(message), std::string::npos) << ran.err;
  }
}

}  // namespace
