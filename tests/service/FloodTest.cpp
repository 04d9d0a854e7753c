// velko-service against a crowd that never sends a valid packet header:
// thousands of connections, silent or dripping a byte a second, from one
// address or a few (loopback addresses 127.0.0.2 and on), made again as
// soon as the service ends them, while real registrations come from
// 127.0.0.1. Every real registration completes and is stored, and the
// log says how many were refused without a line for each. A caller
// without a valid header is cut once the wizard's whole wait for the
// start signal has passed, however it drips, while one that hears only a
// late start signal still registers, and one slow after its first header
// keeps the session's own limit.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HomeTest.h"
#include "tests/support/ServiceSupport.h"
#include "tests/support/StoredRegistrations.h"
#include "tools/velko-load/Crowd.h"
#include "tools/velko-load/Wire.h"

using velko::load::CallPlan;
using velko::load::CallResult;
using velko::test::Call;
using velko::test::ServiceProcess;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFlood = 3000;
constexpr int kReal = 5;

// Lines of the log that hold `text`.
size_t Count(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// A caller of the crowd: half of them silent, half dripping bytes that
// never make a header (at the crowd's pace of a byte a second), neither
// waiting for the start signal.
CallPlan FloodPlan(int index) {
  CallPlan plan;
  plan.waitForStart = false;
  plan.expectReply = false;
  if (index % 2 == 1) {
    plan.packets = {std::string(600, 'x')};
    plan.attempts = 1000;  // each 'N' starts the drip again
  }
  return plan;
}

struct FloodRow {
  const char* name;
  std::vector<std::string> from;  // the crowd's addresses, taken in turn
  std::vector<std::string> options;
  const char* seen;  // in the log once the crowd is on
  bool cuts;         // real callers take slots of the crowd's
};

const FloodRow kFloods[] = {
    {"OneAddress",
     {"127.0.0.2"},
     {},
     "the most calls at once from one address (64) are running",
     false},
    {"FourAddresses",
     {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"},
     {},
     "the most calls at once from one address (64) are running",
     false},
    // Four addresses may hold more than all the slots: real callers take
    // the slots of the crowd's callers still waiting for a header.
    {"FourAddressesOverAllTheSlots",
     {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"},
     {"--max-sessions", "128"},
     "the most sessions at once (128) are running",
     true},
};

void PrintTo(const FloodRow& row, std::ostream* out) {
  *out << row.name;
}

class FloodTest : public velko::test::HomeTest, public ::testing::WithParamInterface<FloodRow> {
 protected:
  const std::string store_ = std::string(std::getenv("TMPDIR")) + "/registrations.sqlite";
};

// The real registrations, all at once while the crowd is on: each
// completes.
void RealCallsComplete(int port) {
  velko::load::CrowdOptions real;
  real.targets = {{"127.0.0.1", port}};
  real.calls = kReal;
  real.concurrent = kReal;
  real.callTimeoutMs = 40000;
  real.plan = [](int index) {
    CallPlan plan;
    plan.packets = velko::load::RegistrationPackets(
        velko::load::SampleRegistration("Ada", "Real " + std::to_string(index)));
    return plan;
  };
  const velko::load::CrowdReport realReport = velko::load::RunCrowd(real);
  ASSERT_TRUE(realReport.error.empty()) << realReport.error;
  int completed = 0;
  for (const CallResult& r : realReport.calls) {
    EXPECT_TRUE(r.completed) << "real registration " << r.index << ": " << r.failure;
    completed += r.completed ? 1 : 0;
  }
  EXPECT_EQ(completed, kReal);
}

// The store holds the real registrations and nothing of the crowd's.
void OnlyTheRealAreStored(const std::string& store) {
  const auto stored = velko::test::Stored(store);
  ASSERT_EQ(stored.size(), static_cast<size_t>(kReal));
  std::vector<std::string> names;
  for (const auto& r : stored) {
    EXPECT_EQ(r.outcome, "completed");
    for (const auto& f : r.fields) {
      if (f.tag == "LNAM") names.push_back(f.value);
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Real 0", "Real 1", "Real 2", "Real 3", "Real 4"}));
}

// Thousands refused, a few lines for each address: the first with its
// caller, then a count every ten seconds and at the stop.
void RefusalsLoggedInFewLines(const std::string& log, const FloodRow& row) {
  const size_t lines = Count(log, "velko-service: refused ");
  EXPECT_GE(lines, 2 * row.from.size());
  EXPECT_LE(lines, 8 * row.from.size()) << log.substr(0, 4000);
  long counted = 0;
  for (const std::string& from : row.from) {
    SCOPED_TRACE(from);
    EXPECT_NE(log.find("velko-service: refused a call from " + from + ":"), std::string::npos);
    const std::string more = " more calls from " + from + " in ";
    for (size_t at = log.find(more); at != std::string::npos; at = log.find(more, at + 1)) {
      const size_t number = log.rfind("refused ", at) + 8;
      counted += std::atol(log.c_str() + number);
    }
  }
  EXPECT_GE(counted, 1000) << log.substr(0, 4000);
  EXPECT_EQ(log.find(": cut for a caller from an address with fewer calls") != std::string::npos,
            row.cuts);
}

TEST_P(FloodTest, RealRegistrationsCompleteWhileThousandsOfConnectionsSendNoHeader) {
  const FloodRow& row = GetParam();
  // A descriptor for each of the crowd's calls here; the service raises
  // its own limit.
  if (velko::load::RaiseDescriptorLimit() < kFlood + 200) {
    GTEST_SKIP() << "too few open files allowed here for " << kFlood << " connections";
  }
  std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--store", store_};
  args.insert(args.end(), row.options.begin(), row.options.end());
  ServiceProcess service(args);
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();

  velko::load::CrowdOptions flood;
  for (const std::string& from : row.from) flood.targets.push_back({"127.0.0.1", port, from});
  flood.concurrent = kFlood;
  flood.calls = 60000;           // more than it makes before it is stopped
  flood.startsPerSecond = 1500;  // the first wave in two seconds, then again as each ends
  flood.baud = 10;               // a byte a second
  flood.callTimeoutMs = 120000;
  flood.closeWaitMs = 120000;  // the silent wait until the service ends them
  std::atomic<int> started{0};
  flood.plan = [&started](int index) {
    ++started;
    return FloodPlan(index);
  };
  std::atomic<bool> stop{false};
  flood.stop = &stop;
  std::atomic<int> refused{0};  // ended by the service before it said anything
  flood.onEnd = [&refused](const CallResult& r) {
    if (r.connected && r.bytesIn == 0 && r.failure != "the crowd stopped") ++refused;
  };
  std::atomic<bool> floodOver{false};
  velko::load::CrowdReport floodReport;
  std::thread crowd([&] {
    floodReport = velko::load::RunCrowd(flood);
    floodOver = true;
  });

  // The whole crowd on the line, and the service refusing it.
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (started < kFlood && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(started, kFlood);
  EXPECT_TRUE(service.WaitForLog(row.seen, 10000)) << service.Log().substr(0, 4000);

  ASSERT_NO_FATAL_FAILURE(RealCallsComplete(port));
  // The crowd was on the line all that time, and kept coming.
  EXPECT_FALSE(floodOver) << floodReport.error;
  stop = true;
  crowd.join();
  ASSERT_TRUE(floodReport.error.empty()) << floodReport.error;
  EXPECT_GT(started, kFlood);

  ASSERT_TRUE(service.WaitForCount(": completed, registration ", kReal, 10000))
      << service.Log().substr(0, 4000);
  ASSERT_NO_FATAL_FAILURE(OnlyTheRealAreStored(store_));

  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(30000), 0);
  const std::string log = service.Log();
  EXPECT_GE(refused, 1000);
  RefusalsLoggedInFewLines(log, row);
}

std::string RowName(const ::testing::TestParamInfo<FloodRow>& row) {
  return row.param.name;
}
INSTANTIATE_TEST_SUITE_P(Crowds, FloodTest, ::testing::ValuesIn(kFloods), RowName);

// --- the first wait ---------------------------------------------------------

class FirstWaitTest : public velko::test::HomeTest {
 protected:
  const std::string store_ = std::string(std::getenv("TMPDIR")) + "/registrations.sqlite";
};

// A wizard that takes its time: it ignores what comes for `deaf` (its
// status line held it up, say), answers the next start signal, and waits
// `pause` after its first packet is taken (a slow line's stand-in).
// Empty when the registration completed, else what went wrong.
std::string TakeYourTime(Call& call, std::chrono::seconds deaf, std::chrono::seconds pause) {
  const auto connected = Clock::now();
  while (Clock::now() - connected < deaf) call.Read(4096, 200);
  if (call.ReadPacket() != velko::test::Nak()) return "no start signal";
  const auto sample = velko::load::SampleRegistration("Ada", "Patient");
  const std::vector<std::string> payloads = {velko::load::RecordRun(sample.type),
                                             velko::load::RecordRun(sample.product),
                                             velko::load::RecordRun(sample.fields)};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    if (i == 1) {
      const auto until = Clock::now() + pause;
      while (Clock::now() < until) call.Read(4096, 200);  // the service asks again meanwhile
    }
    if (!call.SendUntilTaken(velko::load::WirePacket('D', payloads[i], static_cast<int>(i) + 2)))
      return "packet " + std::to_string(i + 1) + " was not taken";
  }
  const std::string reply = call.ReadPacket(30000);
  if (reply.size() < 10 || reply[7] != 'D') return "no reply";
  return call.Send(velko::test::Ack()) ? "" : "the line closed before the reply was acknowledged";
}

// A caller without a valid header lasts the wizard's whole wait after the
// service's last start signal (36 s), and not its 54 s and more of
// attempts at a first packet, nor, dripping, the session's 120 s. A
// wizard that hears only a late start signal still registers, and one
// whose first header came keeps the session's own limit.
TEST_F(FirstWaitTest, ACallerWithoutAValidHeaderIsCutAfterTheWizardsWaitButNoWizardIs) {
  ServiceProcess service({"--listen", "127.0.0.1:0", "--store", store_});
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();

  struct Caller {
    const char* name;
    bool drips;
    Call call;
    Clock::time_point closed{};
  };
  Caller silent{"silent", false, Call(port)};
  Caller dripping{"dripping a byte a second", true, Call(port)};
  const auto start = Clock::now();
  std::vector<std::thread> lines;
  for (Caller* c : {&silent, &dripping}) {
    ASSERT_TRUE(c->call.Connected());
    lines.emplace_back([c] {
      const auto giveUp = Clock::now() + std::chrono::seconds(70);
      while (Clock::now() < giveUp) {
        if (c->drips) c->call.Send("x");
        if (c->call.ClosedWithin(1000)) break;
      }
      c->closed = Clock::now();
    });
  }
  struct Wizard {
    const char* name;
    std::chrono::seconds deaf, pause;
    Call call;
    std::string failure = "not run";
    Clock::time_point done{};
  };
  // One hears the start signal only after 25 s; the other is done only
  // after 50 s, past the limit of a caller that sends no header.
  Wizard late{"late", std::chrono::seconds(25), std::chrono::seconds(0), Call(port)};
  Wizard slow{"slow", std::chrono::seconds(0), std::chrono::seconds(50), Call(port)};
  for (Wizard* w : {&late, &slow}) {
    lines.emplace_back([w] {
      w->failure = TakeYourTime(w->call, w->deaf, w->pause);
      w->done = Clock::now();
    });
  }
  for (auto& t : lines) t.join();

  for (Wizard* w : {&late, &slow}) {
    SCOPED_TRACE(w->name);
    EXPECT_EQ(w->failure, "") << service.Log();
    EXPECT_NE(service.SessionLine(w->call.Peer()).find(": completed, registration "),
              std::string::npos)
        << service.Log();
  }
  EXPECT_GT(slow.done - start, std::chrono::seconds(50));
  for (Caller* c : {&silent, &dripping}) {
    SCOPED_TRACE(c->name);
    const auto lasted = c->closed - start;
    EXPECT_GE(lasted, std::chrono::seconds(36));
    EXPECT_LT(lasted, std::chrono::seconds(56));
    EXPECT_NE(service.SessionLine(c->call.Peer())
                  .find(": aborted at the record type: no valid packet header within 36 s of "
                        "the start signal"),
              std::string::npos)
        << service.Log();
  }
  ASSERT_EQ(velko::test::Stored(store_).size(), 2u);
}

}  // namespace
