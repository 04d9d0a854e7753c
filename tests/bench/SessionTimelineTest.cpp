// What the session benchmark reads from a session's hooks, and the least
// time it works out for an exchange: checked against sessions written by
// hand, whose least time is counted here from the exchange's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "bench/SessionTimeline.h"
#include "formats/OutputSink.h"
#include "formats/PacketBuffer.h"
#include "tests/support/HomeTest.h"

using namespace velko::formats;

using velko::bench::Analyse;
using velko::bench::LineSetup;
using velko::bench::SessionFigures;
using velko::bench::SessionRecord;
using velko::bench::SessionTap;
using velko::bench::Step;
using velko::bench::WaitKind;

TEST(SessionTap, ReadsTheStepsFromTheTraceTheDumpAndTheClock) {
  SessionTap tap;
  tap.Start();
  OutputSink& trace = tap.Trace();
  HexDumpSink dump(&trace);
  trace.WriteText("Dialing\n", true);
  trace.WriteText("Before Flush", true);
  // A Toss whose first poll found a byte and whose second found none: two
  // pauses, told apart by the trace line before each.
  const std::string stray = "\n";
  dump.Dump("Rcvd", stray.data(), 1, 0);
  trace.WriteText("Tossed 1 @ 0", true);
  velko::formats::Clock& clock = tap.Clock();
  clock.SleepUntilMs(clock.NowMs() + 2);
  trace.WriteText("Tossed 0 @ 0", true);
  clock.SleepUntilMs(clock.NowMs() + 3);
  // A packet written, and one taken in: its header, then the rest.
  std::string packet = {'\x01', '\x00', '\x00', '\x00', '\x00', '\x0e', '\x02', 'D'};
  packet += "TYPE:Order";
  packet += {'\x03', '\x5a'};  // 20 bytes, over two lines of the dump
  dump.Dump("Sent", packet.data(), static_cast<long>(packet.size()), 1);
  const std::string ack = {'\x01', '\x00', '\x00', '\x00', '\x00',
                           '\x02', '\x01', 'Y',    '\x00', '\x5a'};
  dump.Dump("Rcvd", ack.data(), 6, 1);
  trace.WriteText("Got the 6 ", true);
  trace.WriteText("Need 4 more", true);
  dump.Dump("Rcvd", ack.data() + 6, 4, 1);
  trace.WriteText("Got them", true);
  // A wait for input sleeps out its poll to the deadline it asked about.
  const int64_t until = clock.NowMs() + 2;
  clock.BlockingWaitMs(until);
  clock.SleepUntilMs(until);
  tap.Finish();

  const SessionRecord& r = tap.Record();
  EXPECT_GE(r.dialingUs, r.startUs);
  EXPECT_GE(r.connectedUs, r.dialingUs);
  EXPECT_GE(r.endUs, r.connectedUs);
  ASSERT_EQ(r.steps.size(), 7u);
  const struct {
    Step::Kind kind;
    int64_t amount;
    WaitKind wait;
  } expected[] = {{Step::kRead, 1, WaitKind::kTimed},     {Step::kWait, 2, WaitKind::kTossPause},
                  {Step::kWait, 3, WaitKind::kTossQuiet}, {Step::kWrite, 20, WaitKind::kTimed},
                  {Step::kRead, 6, WaitKind::kTimed},     {Step::kRead, 4, WaitKind::kTimed},
                  {Step::kPacket, 10, WaitKind::kTimed}};
  for (size_t i = 0; i < r.steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.steps[i].kind, expected[i].kind);
    EXPECT_EQ(r.steps[i].amount, expected[i].amount);
    if (r.steps[i].kind == Step::kWait) {
      EXPECT_EQ(r.steps[i].wait, expected[i].wait);
    }
  }
  EXPECT_EQ(tap.Written(), packet);
  EXPECT_EQ(tap.Read(), stray + ack);
}

namespace {

// A registration written by hand, on a clock in milliseconds from 0: the
// dial at `dialAt` (the modem answers 200 ms later), the call connected
// at `connectedAt`, the flush (Delay(5) and a quiet Toss poll), the start
// signal in at `startAt` or when the flush is over, three packets each
// after a quiet Toss poll and each acknowledged, the reply, its
// acknowledgement, and the line manager's drop pause. `statusWaits` puts
// two waits of the status line's spacing before the connection.
SessionRecord Session(int64_t dialAt, int64_t connectedAt, int64_t startAt,
                      bool statusWaits = false) {
  SessionRecord r;
  const auto at = [](int64_t ms) { return ms * 1000; };
  r.startUs = 0;
  r.dialingUs = at(dialAt);
  r.answeredUs = at(dialAt + 200 + 3);
  r.connectedUs = at(connectedAt);
  if (statusWaits) {
    r.steps.push_back({Step::kWait, at(dialAt), 1700, WaitKind::kTimed});
    r.steps.push_back({Step::kWait, at(dialAt + 1700), 1700, WaitKind::kTimed});
  }
  int64_t t = connectedAt;
  r.steps.push_back({Step::kWait, at(t), 500, WaitKind::kTimed});
  r.steps.push_back({Step::kWait, at(t + 500), 100, WaitKind::kTossQuiet});
  t = std::max(t + 600, startAt);
  r.steps.push_back({Step::kPacket, at(t), 10});
  for (const int64_t bytes : {32, 150, 400}) {
    r.steps.push_back({Step::kWait, at(t), 100, WaitKind::kTossQuiet});
    t += 100;
    r.steps.push_back({Step::kWrite, at(t), bytes});
    t += bytes * 10000 / 2400 + 50;
    r.steps.push_back({Step::kPacket, at(t), 10});
  }
  t += 300;
  r.steps.push_back({Step::kPacket, at(t), 250});
  r.steps.push_back({Step::kWrite, at(t), 10});
  r.steps.push_back({Step::kWait, at(t + 40), 100, WaitKind::kTimed});  // the drop pause
  r.endUs = at(t + 200);
  return r;
}

double Line(int64_t bytes) {
  return static_cast<double>(bytes) * 10000.0 / 2400.0;
}

}  // namespace

// At 2400 baud the service's start signal goes 2.1 s after its modem
// answered and crosses in 10 byte times; each packet then follows a quiet
// poll and crosses, and its acknowledgement crosses back; the reply comes
// a quiet poll after the last acknowledgement went out, so that
// acknowledgement's crossing is hidden. The wizard's own flush (0.6 s)
// runs during the service's start wait and adds nothing.
TEST(SessionLeastTime, FollowsTheCriticalPathOfACleanExchange) {
  LineSetup line;  // 2400 baud, answer 200 ms, guard 1000 ms
  const SessionFigures f = Analyse(Session(0, 205, 2400), line);
  ASSERT_TRUE(f.complete);
  EXPECT_TRUE(f.notes.empty());
  // The service's call began at the answer (200 ms), 5 ms before the
  // wizard knew of the connection.
  const double start = -5 + 2100 + Line(10);
  const double packets = 3 * 100 + Line(32 + 10 + 150 + 10 + 400);
  const double reply = 100 + Line(250);
  EXPECT_NEAR(f.minExchangeMs, start + packets + reply, 1e-6);
  EXPECT_NEAR(f.lineMs, Line(32 + 150 + 400 + 10 + 10 + 10 + 10 + 10 + 250), 1e-6);
  EXPECT_NEAR(f.plainSumMs, f.lineMs + 500 + 4 * 100 + 2100 + 100, 1e-6);
  EXPECT_LT(f.minExchangeMs, f.plainSumMs);
  EXPECT_EQ(f.writes, 4);
  EXPECT_EQ(f.packetsIn, 5);
  EXPECT_EQ(f.packetBytesIn, 290);
  // Dialling: the answer; hanging up: the far end hangs up once the last
  // acknowledgement has crossed (shorter than the escape's guard times),
  // then the drop pause.
  EXPECT_NEAR(f.minSetupMs, 200, 1e-6);
  EXPECT_NEAR(f.minHangupMs, Line(10) + 100, 1e-6);
  EXPECT_NEAR(f.minimumMs, f.minSetupMs + f.minExchangeMs + f.minHangupMs, 1e-6);
  EXPECT_NEAR(f.wallMs, f.setupMs + f.exchangeMs + f.hangupMs, 1e-6);
}

// A flush that outlasts the start signal tosses it; the service's time-out
// before it sends it again is no wait of the rules: the least time is as if
// the signal had been taken when the flush was over, and the run says why
// the exchange took longer.
TEST(SessionLeastTime, AStartSignalTossedByTheFlushIsNotedAndItsRepeatNotCounted) {
  LineSetup line;
  // The status line's spacing held the connection up to 3.4 s; the start
  // signal crossed at 2.34 s, before the flush's poll at 3.9 s.
  const SessionFigures late = Analyse(Session(0, 3400, 15800, true), line);
  ASSERT_TRUE(late.complete);
  EXPECT_NEAR(late.minSetupMs, 1700 + 1700, 1e-6) << "the answer comes during the first wait";
  ASSERT_FALSE(late.notes.empty());
  EXPECT_NE(late.notes.front().find("tossed"), std::string::npos) << late.notes.front();
  const double afterFlush = 600 + 3 * 100 + Line(32 + 10 + 150 + 10 + 400) + 100 + Line(250);
  EXPECT_NEAR(late.minExchangeMs, afterFlush, 1e-6);
  EXPECT_GT(late.exchangeMs, 2 * late.minExchangeMs);
}

// A timed wait that ends as a status text is shown is the status line's
// spacing; one that ended earlier stays what it was. A Toss pause after a
// poll that found only start signals (here the end of one and a whole
// other) is told apart from one after the modem's own bytes.
TEST(SessionTap, TellsTheStatusSpacingAndTossedStartSignalsApart) {
  SessionTap tap;
  tap.Start();
  OutputSink& trace = tap.Trace();
  HexDumpSink dump(&trace);
  velko::formats::Clock& clock = tap.Clock();
  clock.SleepUntilMs(clock.NowMs() + 2);  // a Delay
  clock.SleepUntilMs(clock.NowMs() + 60);
  tap.StatusShown();  // after the spacing
  clock.SleepUntilMs(clock.NowMs() + 60);
  clock.SleepUntilMs(clock.NowMs() + 40);  // a Delay of no status
  clock.SleepUntilMs(clock.NowMs() + 30);
  tap.StatusShown();
  tap.StatusShown();  // at once: no wait before it
  PacketBuffer nak(PacketBuffer::kNak);
  nak.FinishPacket();
  const std::string start(reinterpret_cast<const char*>(nak.Data()), 10);
  const std::string early = start.substr(3) + start;
  dump.Dump("Rcvd", early.data(), static_cast<long>(early.size()), 0);
  trace.WriteText("Tossed 17 @ 0", true);
  clock.SleepUntilMs(clock.NowMs() + 2);
  const std::string modem = "\r\n";
  dump.Dump("Rcvd", modem.data(), 2, 0);
  trace.WriteText("Tossed 2 @ 0", true);
  clock.SleepUntilMs(clock.NowMs() + 2);
  tap.Finish();

  const SessionRecord& r = tap.Record();
  const struct {
    Step::Kind kind;
    WaitKind wait;
  } expected[] = {{Step::kWait, WaitKind::kTimed},   {Step::kWait, WaitKind::kSpacing},
                  {Step::kStatus, WaitKind::kTimed}, {Step::kWait, WaitKind::kTimed},
                  {Step::kWait, WaitKind::kTimed},   {Step::kWait, WaitKind::kSpacing},
                  {Step::kStatus, WaitKind::kTimed}, {Step::kStatus, WaitKind::kTimed},
                  {Step::kRead, WaitKind::kTimed},   {Step::kWait, WaitKind::kTossStart},
                  {Step::kRead, WaitKind::kTimed},   {Step::kWait, WaitKind::kTossPause}};
  ASSERT_EQ(r.steps.size(), std::size(expected));
  for (size_t i = 0; i < r.steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.steps[i].kind, expected[i].kind);
    if (r.steps[i].kind == Step::kWait) {
      EXPECT_EQ(r.steps[i].wait, expected[i].wait);
    }
  }
}

namespace {

// A registration at 2400 baud whose status line keeps each text 1.7 s, on
// a clock in milliseconds from the connection at 3400 (the dial at 0, the
// modem's answer 200 ms later, "Connected" shown just before): the flush
// (Delay(5), a poll that finds start signals the service sent early, the
// quiet poll), the start signal at `startAt` or when the flush is over,
// the record type packet, "Sending Product Info" no sooner than 1.7 s
// after "Connected" (the sink waits only what is left of that), the fields
// packet, the reply and its acknowledgement.
SessionRecord SpacedSession(int64_t startAt) {
  SessionRecord r;
  const int64_t c = 3400;
  const auto at = [&](int64_t ms) { return (c + ms) * 1000; };
  r.startUs = 0;
  r.dialingUs = 0;
  r.answeredUs = 203 * 1000;
  r.connectedUs = at(0);
  r.steps.push_back({Step::kStatus, at(-1), 0});
  r.steps.push_back({Step::kWait, at(0), 500, WaitKind::kTimed});
  r.steps.push_back({Step::kRead, at(500), 20});
  r.steps.push_back({Step::kWait, at(500), 100, WaitKind::kTossStart});
  r.steps.push_back({Step::kWait, at(600), 100, WaitKind::kTossQuiet});
  int64_t t = std::max<int64_t>(700, startAt);
  r.steps.push_back({Step::kPacket, at(t), 10});
  r.steps.push_back({Step::kWait, at(t), 100, WaitKind::kTossQuiet});
  r.steps.push_back({Step::kWrite, at(t + 100), 32});
  t += 100 + 42 * 10000 / 2400 + 20;
  r.steps.push_back({Step::kPacket, at(t), 10});
  const int64_t due = -1 + 1700;
  if (t < due) {
    r.steps.push_back({Step::kWait, at(t), due - t, WaitKind::kSpacing});
    t = due;
  }
  r.steps.push_back({Step::kStatus, at(t), 0});
  r.steps.push_back({Step::kWait, at(t), 100, WaitKind::kTossQuiet});
  r.steps.push_back({Step::kWrite, at(t + 100), 400});
  t += 100 + 410 * 10000 / 2400 + 20;
  r.steps.push_back({Step::kPacket, at(t), 10});
  t += 100 + 250 * 10000 / 2400 + 20;
  r.steps.push_back({Step::kPacket, at(t), 250});
  r.steps.push_back({Step::kWrite, at(t), 10});
  r.endUs = at(t + 100);
  return r;
}

}  // namespace

// The status line's spacing is a rule of the wizard: on the critical path
// a text comes no sooner than the spacing after the one before, however
// long the session itself waited for it. A start signal that came late
// shortens the sink's wait (the time had passed already), and neither that
// nor the Toss pause for the signals the flush tossed may shorten the least
// time: it is the same as when the signal came on time, and the late
// session's exchange is slower by the delay alone.
TEST(SessionLeastTime, CountsTheStatusSpacingByItsRuleAndNotTheTossedStartSignals) {
  LineSetup line;
  line.statusSpacingMs = 1700;
  const SessionFigures onTime = Analyse(SpacedSession(700), line);
  const SessionFigures late = Analyse(SpacedSession(1900), line);
  ASSERT_TRUE(onTime.complete);
  ASSERT_TRUE(late.complete);
  // Up to the status text 1.7 s after "Connected" (1 ms before the
  // connection), the fields, then the reply a quiet poll after their 'Y'
  // went out (its crossing hidden).
  const double expected = 1699 + 100 + Line(400) + 100 + Line(250);
  EXPECT_NEAR(onTime.minExchangeMs, expected, 1e-6);
  EXPECT_NEAR(late.minExchangeMs, expected, 1e-6);
  EXPECT_EQ(late.statusTexts, 1);
  EXPECT_NEAR(late.spacingMs, 1699 - (700 + Line(42)), 1e-6);
  EXPECT_EQ(late.tossStartPauses, 1);
  EXPECT_EQ(late.tossPauses, 0);
  // The late text came when the record type's 'Y' did, not at 1699.
  EXPECT_NEAR(late.exchangeMs - onTime.exchangeMs, (1900 + 100 + 175 + 20) - 1699, 1e-6);
  EXPECT_NEAR(late.plainSumMs, late.lineMs + 500 + 3 * 100 + late.spacingMs + 2100 + 100, 1e-6);
  // With no spacing the status text holds nothing up: the late session's
  // least time is shorter by the rule's hold.
  LineSetup unspaced;
  const SessionFigures free = Analyse(SpacedSession(1900), unspaced);
  EXPECT_NEAR(free.minExchangeMs, expected - late.spacingMs, 1e-6);
}
