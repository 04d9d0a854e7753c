// The modem session without a sheet: a host that records what the session
// asks of it and tells it, in order, around a call carried over a TCP route
// to the real velko-service, or a call that finds no line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "channels/ModemSession.h"
#include "formats/FieldRecord.h"
#include "formats/PacketBuffer.h"
#include "formats/ProductProfile.h"
#include "platform/ui/Ui.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/LineTestApp.h"
#include "tests/support/MemorySink.h"
#include "tests/support/ServiceSupport.h"
#include "tests/support/UiFixture.h"

using namespace velko::channels;

using namespace velko::formats;

namespace {

constexpr char kTollFree[] = "1-800-555-0142";

// Says what a test sets and writes down, as one line each, what the
// session asks and tells.
class RecordingHost : public ModemSessionHost {
 public:
  bool registrationSent = false;
  bool networkNumbers = false;  // the number rule's answer for every number
  PacketBuffer* product = nullptr;
  velko::test::MemorySink trace;
  std::vector<std::string> events;

  bool RegistrationSent() const override { return registrationSent; }
  PacketBuffer* ProductInfoPacket() override { return product; }
  bool IsNetworkNumber(const std::string& number) override {
    events.push_back("is network number " + number);
    return networkNumbers;
  }
  void ExecuteCommand(const unsigned char* record) override {
    events.push_back("command " + std::string(reinterpret_cast<const char*>(record), 4) + " " +
                     std::string(reinterpret_cast<const char*>(record) + 8, 4));
  }
  void RecordNetworkCall(bool network) override {
    events.push_back(std::string("network call ") + (network ? "yes" : "no"));
  }
  void RecordRegistrationSent() override { events.push_back("registration sent"); }
  velko::ui::Dialog* DialogOwner() override { return nullptr; }
  OutputSink* TraceOutput() override { return &trace; }
  void SessionEnded() override {
    events.push_back("ended, " + std::to_string(velko::ui::VisibleTopLevelWindows()) +
                     " windows shown");
  }
};

class ModemSessionHostTest : public UiTest {
 protected:
  ModemSession::Options Quick() {
    ModemSession::Options options;
    options.statusSpacing = 0;
    options.failurePause = 1;
    options.statusWatcher = [this](const std::string& text) { statuses.push_back(text); };
    return options;
  }
  RecordingHost host;
  std::vector<std::string> statuses;
};

TEST_F(ModemSessionHostTest, AWholeCallSendsWhatTheHostGivesAndHandsBackTheReplyInOrder) {
  const std::string root = testing::TempDir() + "session-host";
  std::filesystem::create_directories(root + "/scripts");
  std::ofstream(root + "/scripts/order.reply") << R"(product KVRA
type Order
TXTL ____ 300 32 16 230 0 "Your order is on its way, {FNAM}."
SETF XTRA "Pinewood"
HIDF LOCA
)";
  const std::string store = root + "/registrations.sqlite";
  velko::test::ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--store", store, "--scripts", root + "/scripts"});
  ASSERT_GT(service.Port(), 0) << service.Log();
  velko::test::UseSettings("Telephony.ModemDevice=\nTelephony.Route." + std::string(kTollFree) +
                           "=127.0.0.1:" + std::to_string(service.Port()) + "\n");

  FieldList identity;
  identity.Set("MFGR", "Lumbervale");
  identity.Set("PROD", "KVRA");
  std::unique_ptr<PacketBuffer> product = MakeProductPacket(identity);
  host.product = product.get();
  host.registrationSent = true;
  FieldList fields;
  fields.Set("FNAM", "Ann");
  fields.Set("_CAL", kTollFree);

  EXPECT_EQ(ModemSession(host, Quick()).Run(fields), 1) << testing::PrintToString(statuses);
  const std::vector<std::string> expected = {"is network number 1-800-555-0142",
                                             "network call no",
                                             "command TXTL ____",
                                             "command SETF XTRA",
                                             "command HIDF LOCA",
                                             "registration sent",
                                             "ended, 0 windows shown"};
  EXPECT_EQ(host.events, expected);
  EXPECT_TRUE(host.trace.Has("After Exchg")) << "the trace goes to the host's output";

  // The service got the record type the host asked for, the host's
  // product packet and the fields without their '_' tags.
  std::string error;
  auto opened = velko::service::OpenStore(store, velko::service::StoreOpen::kExisting, &error);
  ASSERT_NE(opened, nullptr) << error;
  std::vector<velko::service::Registration> stored;
  opened->ForEach(
      true,
      [&](const velko::service::Registration& r) {
        stored.push_back(r);
        return true;
      },
      &error);
  ASSERT_EQ(stored.size(), 1u) << service.Log();
  EXPECT_EQ(stored[0].recordType, "Order");
  EXPECT_EQ(stored[0].productRecords,
            (std::vector<velko::service::StoredRecord>{{"MFGR", "Lumbervale"}, {"PROD", "KVRA"}}));
  EXPECT_EQ(stored[0].fields, (std::vector<velko::service::StoredRecord>{{"FNAM", "Ann"}}));
  EXPECT_EQ(stored[0].outcome, velko::service::kOutcomeCompleted);
}

TEST_F(ModemSessionHostTest, ACallWithoutALineRecordsTheNetworkCallAndNothingMore) {
  velko::test::UseSettings("Telephony.ModemDevice=\n");  // no modem, no route
  host.networkNumbers = true;
  FieldList fields;
  fields.Set("_CAL", "+44 20 7946 0958");
  fields.Set("dlpr", "9,");

  EXPECT_EQ(ModemSession(host, Quick()).Run(fields), 0);
  // The number rule sees the number before the prefix goes in front.
  const std::vector<std::string> expected = {"is network number +44 20 7946 0958",
                                             "network call yes", "ended, 0 windows shown"};
  EXPECT_EQ(host.events, expected);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Checking for modem");
  EXPECT_EQ(statuses.back(), "Connection Failed");
}

}  // namespace
