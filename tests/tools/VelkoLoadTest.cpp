// velko-load's callers, which benchmarks and fault tests build on: the
// packets they write and read are the wire format's, a paced line takes at
// least the line's time, and a bad caller's plan does what it says to the
// real velko-service (which stores nothing of it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/ServiceSupport.h"
#include "tests/support/StoredRegistrations.h"
#include "tools/velko-load/Crowd.h"
#include "tools/velko-load/Wire.h"

using velko::load::CallPlan;
using velko::load::CallResult;
using velko::test::ServiceProcess;

namespace {

// Builds expected bytes from numbers, so that zeros inside a packet are kept; a literal read as a
// C string would end at the first one. Each value must fit one byte.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(VelkoLoadWireTest, PacketsAreTheWireFormats) {
  // The four bytes 00 00 00 02 are the length, which counts the 01 and 59 that follow it. The last
  // two bytes are the sum of those, 01 + 59 = 005A; in the NAK packet it is 01 + 4E = 004F.
  EXPECT_EQ(velko::load::AckPacket(),
            Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x59, 0x00, 0x5A}));
  EXPECT_EQ(velko::load::NakPacket(),
            Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x4E, 0x00, 0x4F}));
  // The explicit 17 keeps the embedded zeros in the string: 9 bytes for FNAM:Ada with its zero,
  // then 8 for the closing ZZZZ:: with two zeros.
  EXPECT_EQ(velko::load::RecordRun({{"FNAM", "Ada"}}), std::string("FNAM:Ada\0ZZZZ::\0\0", 17));

  const std::string data = velko::load::WirePacket('D', "abc", 3);
  struct Row {
    const char* name;
    std::string bytes;
    // 1 is a packet taken, whether or not its checksum holds; 0 asks for more bytes; -1 means that
    // these bytes cannot begin a packet.
    int taken;
    bool valid;
  };
  std::string offByOne = data;
  offByOne.back() = static_cast<char>(offByOne.back() + 1);
  const Row rows[] = {
      {"whole", data + "next", 1, true},
      {"checksum off by one", offByOne, 1, false},
      {"half of it", data.substr(0, 7), 0, false},
      {"no start byte", "\x02" + data.substr(1), -1, false},
      {"length 65,537", Bytes({0x01, 0x00, 0x00, 0x01, 0x00, 0x01}), -1, false},
      {"length 1", Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x01}), -1, false},
  };
  for (const Row& row : rows) {
    // TakePacket removes what it takes from the string, so it gets a copy of the row's bytes.
    std::string bytes = row.bytes;
    velko::load::Received packet;
    EXPECT_EQ(velko::load::TakePacket(&bytes, &packet), row.taken) << row.name;
    // The packet is compared only when one was taken. A packet with a wrong checksum is still
    // parsed and removed, so a reader can go on behind it.
    if (row.taken == 1) {
      EXPECT_EQ(packet.valid, row.valid) << row.name;
      EXPECT_EQ(packet.type, 'D');
      EXPECT_EQ(packet.sequence, 3);
      EXPECT_EQ(packet.payload, "abc");
      EXPECT_EQ(bytes, row.valid ? "next" : "") << "the packet is taken from the front";
    }
  }
}

class VelkoLoadTest : public velko::test::HomeTest {
 protected:
  std::vector<CallResult> Run(std::vector<CallPlan> plans, long baud = 0) {
    velko::load::CrowdOptions crowd;
    crowd.targets = {{"127.0.0.1", port_}};
    crowd.calls = static_cast<int>(plans.size());
    crowd.concurrent = crowd.calls;
    crowd.baud = baud;
    crowd.callTimeoutMs = 30000;
    crowd.plan = [&plans](int index) { return plans[static_cast<std::size_t>(index)]; };
    return velko::load::RunCrowd(crowd).calls;
  }
  static CallPlan Registration(const std::string& last) {
    CallPlan plan;
    plan.packets = velko::load::RegistrationPackets(velko::load::SampleRegistration("Ada", last));
    return plan;
  }

  void SetUp() override {
    // The path must be set before the service starts, since it is passed on its command line and
    // Stored opens the same file later.
    store_ = std::string(std::getenv("TMPDIR")) + "/load.sqlite";
    service_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--store", store_});
    // Port 0 on the command line lets the system pick a free port, so the real one has to be asked
    // for before a call is planned.
    port_ = service_->Port();
    ASSERT_NE(port_, 0) << service_->Log();
  }

  std::string store_;
  std::unique_ptr<ServiceProcess> service_;
  int port_ = 0;
};

// Whatever the machine, a call on a paced line cannot end before the line
// has carried every byte that went either way.
TEST_F(VelkoLoadTest, APacedLineTakesAtLeastTheLinesTime) {
  const auto calls = Run({Registration("Paced")}, 2400);
  ASSERT_TRUE(calls[0].completed) << calls[0].failure;
  const double lineSeconds =
      static_cast<double>(calls[0].bytesIn + calls[0].bytesOut) * 10.0 / 2400.0;
  EXPECT_GT(calls[0].bytesIn + calls[0].bytesOut, 500);
  EXPECT_GE(calls[0].seconds, lineSeconds);
  EXPECT_TRUE(calls[0].serviceClosed) << "the service ended the call after the acknowledgement";
  ASSERT_EQ(velko::test::Stored(store_).size(), 1u);
  EXPECT_EQ(velko::test::Stored(store_)[0].reply, calls[0].reply);
}

TEST_F(VelkoLoadTest, BadCallersDoWhatTheirPlansSay) {
  CallPlan hangUp = Registration("Gone");
  hangUp.hangUpAfterBytes = 20;  // inside the record type packet
  CallPlan corrupt = Registration("Corrupt");
  corrupt.packets[0].back() = static_cast<char>(corrupt.packets[0].back() ^ 1);
  CallPlan noAck = Registration("Unacknowledged");
  noAck.acknowledgeReply = false;
  const auto calls = Run({hangUp, corrupt, noAck, Registration("Good")});

  EXPECT_FALSE(calls[0].completed);
  EXPECT_EQ(calls[0].failure, "hung up after 20 bytes, as planned");
  EXPECT_EQ(calls[0].bytesOut, 20);
  EXPECT_FALSE(calls[1].completed);
  EXPECT_EQ(calls[1].failure, "packet 1 was not acknowledged after 6 sends");
  EXPECT_EQ(calls[1].resends, 6);
  EXPECT_FALSE(calls[2].completed);
  EXPECT_EQ(calls[2].failure, "hung up without acknowledging the reply, as planned");
  EXPECT_FALSE(calls[2].reply.empty()) << "the reply came before the hang-up";
  EXPECT_TRUE(calls[3].completed) << calls[3].failure;

  // The service stored the unacknowledged reply's registration (it stores
  // before it replies) and the good one, nothing of the other two.
  ASSERT_TRUE(service_->WaitForCount(" from 127.0.0.1:", 4, 20000)) << service_->Log();
  std::vector<std::string> names;
  for (const auto& r : velko::test::Stored(store_)) {
    for (const auto& f : r.fields) {
      if (f.tag == "LNAM") names.push_back(f.value + ": " + r.outcome);
    }
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u) << service_->Log();
  EXPECT_EQ(names[0], "Good: completed");
  EXPECT_EQ(names[1].rfind("Unacknowledged: aborted at the reply: ", 0), 0u) << names[1];
}

}  // namespace
