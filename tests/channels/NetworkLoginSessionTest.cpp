// The modem session to a network number: the buyer picks a country and
// city on the method page with the location menus, the line modem dials
// that access number through the telephony provider to the modem emulator
// in PAD mode, the network login gets the call through, and the
// registration arrives at the real velko-service. Also: the failures a
// buyer sees as "Connection Failed", the switch that keeps the login back,
// and no secret in anything the session wrote (the trace file, the hex
// dump in it, the status texts, the sheet's trace).
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/ModemChannel.h"
#include "formats/ProductProfile.h"
#include "platform/settings/Secrets.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Wizard.h"
#include "service/store/RegistrationStore.h"
#include "store/SavedDataFile.h"
#include "tests/support/LineTestApp.h"
#include "tests/support/LineTestSupport.h"
#include "tests/support/MemorySink.h"
#include "tests/support/SecretSearch.h"
#include "tests/support/ServiceSupport.h"
#include "tests/support/StoredRegistrations.h"
#include "tests/support/UiFixture.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/PageTemplates.h"
#include "wizard/RegPropPage.h"

using namespace velko::channels;

using namespace velko::store;

using velko::formats::FieldList;
using velko::formats::PacketBuffer;
using velko::formats::StonewardenProfile;

using namespace velko::ui;
using namespace velko::wizard;
namespace cfg = velko::settings;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kKey[] = "kqjvmtaz";
constexpr char kIdentity[] = "QX7vM2PA";
constexpr char kPassword[] = "hqxTr9";
constexpr char kAddress[] = "311050300199";

std::string StoredForm(std::string clear) {
  cfg::ScrambleBytes(reinterpret_cast<unsigned char*>(clear.data()), clear.size(), kKey);
  return cfg::ToHex(reinterpret_cast<const unsigned char*>(clear.data()), clear.size());
}

// The product's wizard with the method page that has the location menus.
class NetworkSheet : public CMyPropertySheet {
 public:
  NetworkSheet() {
    RegisterQuestionPageTemplates();
    AddOwnedPage(std::make_unique<CMyPropertyPageAny>(kContactPageId));
    AddOwnedPage(std::make_unique<CMyPropertyPageAny>(kInterestsPageId));
    AddOwnedPage(std::make_unique<CMyPropertyPageAny>(kOffersPageId));
    SetMethodPage(std::make_unique<RegPropPage>(kMethodPageMenusId));
    SetFinishIndex(3);
    SetNoBackIndex(4);
    NetworkSheet::BuildProductProfile();
  }
  void BuildProductProfile() override {
    std::unique_ptr<PacketBuffer> packet;
    FieldList identity;
    StonewardenProfile().BuildProductProfile(GetFieldStore(), ProfileList(), packet, identity);
    SetProductInfo(std::move(packet), std::move(identity));
  }
};

// Times at which lines appear in the emulator's log, watched from a thread
// while the session runs on the test's thread.
class LogWatch {
 public:
  LogWatch(const velko::test::Emulator& emu, std::vector<std::string> lines)
      : emu_(emu), lines_(std::move(lines)), seen_(lines_.size()) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const std::string log = emu_.Log();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (size_t i = 0; i < lines_.size(); ++i) {
            if (!seen_[i] && log.find(lines_[i]) != std::string::npos) seen_[i] = Clock::now();
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~LogWatch() {
    stop_ = true;
    thread_.join();
  }
  std::optional<Clock::time_point> Seen(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_[i];
  }

 private:
  const velko::test::Emulator& emu_;
  std::vector<std::string> lines_;
  std::vector<std::optional<Clock::time_point>> seen_;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class NetworkLoginSession : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    BasePropertyPage::CancelInProgress = 0;
    RegPropPage::PreselectPending = 1;
    std::remove(SavedDataFile::DefaultPath().c_str());
    root = testing::TempDir() + "network";
    fs::create_directories(root + "/scripts");
    std::ofstream(root + "/scripts/register.reply") << "product KVRA\ntype Register\n"
                                                       "TXTL ____ 300 32 16 230 0 \"Thank you, "
                                                       "{FNAM}.\"\n";
    store = root + "/registrations.sqlite";
    credentials = root + "/pad-credentials";
    std::ofstream(credentials) << kIdentity << "\n" << kPassword << "\n";
    ModemChannel::Options options;
    options.statusSpacing = 0;
    options.failurePause = 1;
    options.statusWatcher = [this](const std::string& text) {
      statuses.push_back({Clock::now(), text});
    };
    channel = std::make_unique<ModemChannel>(options);
    sheet.SetChannel(kMethodModem, channel.get());
    sheet.SetTraceOutput(&trace);
    home = fs::current_path();
    fs::current_path(root);  // where ModemDump.txt goes
  }
  void TearDown() override {
    fs::current_path(home);
    if (sheet.HasWindow()) sheet.DestroyWindow();
    UiTest::TearDown();
  }

  // The service, and the emulator in PAD mode carrying calls to it.
  void StartLine(std::vector<std::string> more = {}, bool pad = true) {
    service = std::make_unique<velko::test::ServiceProcess>(std::vector<std::string>{
        "--listen", "127.0.0.1:0", "--store", store, "--scripts", root + "/scripts"});
    ASSERT_GT(service->Port(), 0) << service->Log();
    std::vector<std::string> args = {"--bridge-tcp", "127.0.0.1:" + std::to_string(service->Port()),
                                     "--guard-ms",   "150",
                                     "--dial-delay", "50"};
    if (pad) {
      for (const char* a : {"--pad", "--pad-echo"}) args.push_back(a);
      for (const std::string& a : {std::string("--pad-credentials"), credentials,
                                   std::string("--pad-address"), std::string(kAddress)})
        args.push_back(a);
    }
    args.insert(args.end(), more.begin(), more.end());
    emu = std::make_unique<velko::test::Emulator>(args);
    ASSERT_FALSE(emu->Path().empty());
  }

  // The settings of a deployment that has the network (or not).
  void UseSettings(bool loginEnabled) {
    velko::test::UseSettings(
        "Telephony.ModemDevice=" + emu->Path() +
        "\nTelephony.GuardTimeMs=150\nTelephony.ModemInit=ATE0V1Q0S0=0\n" +
        (loginEnabled ? "NetworkLoginEnabled=1\n" : "") + "NetworkScramblingKey=" + kKey +
        "\nNetworkUserId=" + StoredForm(kIdentity) + "\nNetworkPassword=" + StoredForm(kPassword) +
        "\nNetworkServiceAddress=" + kAddress + "\n");
  }

  Window Control(int id) const { return sheet.GetActivePage()->GetDlgItem(id); }
  void Type(int id, const std::string& text) {
    QWidget* target = Control(id).widget();
    target->setFocus();
    QTest::keyClicks(target, QString::fromStdString(text));
  }
  void Choose(int comboId, const std::string& text) {
    Window combo = Control(comboId);
    const int index = combo.FindStringExact(-1, text);
    ASSERT_GE(index, 0) << text;
    combo.SetCurSel(index);
    static_cast<RegPropPage*>(sheet.GetActivePage())->SendCommand(comboId, CBN_SELCHANGE);
  }

  // The wizard filled in, on the method page with the modem and an access
  // number of the directory chosen; the number it put in the number field.
  std::string ToANetworkNumber(const std::string& firstName = "ModemDump") {
    EXPECT_TRUE(sheet.Create());
    Type(kFirstNameEdit, firstName);
    Type(kLastNameEdit, "Smith");
    Type(kAddress1Edit, "1 Main Street");
    Type(kCityEdit, "Cordoba");
    Type(kStateEdit, "CBA");
    Type(kZipEdit, "5000");
    Control(kCountryList).SetCurSel(1);
    Type(kPhoneEdit, "351-555-0100");
    for (int i = 0; i < 3; ++i) sheet.GetDlgItem(ID_WIZNEXT).Click();
    EXPECT_EQ(sheet.GetActiveIndex(), 3);
    EXPECT_EQ(Control(kModemButton).Check(), BST_CHECKED);
    Choose(kCountryMenu, "Argentina");
    Choose(kCityMenu, "Cordoba");
    return Control(kNumberEdit).Text();
  }

  std::string TraceFile() const {
    std::ifstream in(root + "/ModemDump.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Neither secret in anything the session wrote.
  void ExpectNoSecretInAnyOutput() {
    std::string shown;
    for (const auto& [at, text] : statuses) shown += text + "\n";
    for (const std::string* output : {&shown, &trace.text}) {
      EXPECT_FALSE(velko::test::HoldsSecret(*output, kIdentity)) << *output;
      EXPECT_FALSE(velko::test::HoldsSecret(*output, kPassword)) << *output;
    }
    const std::string file = TraceFile();
    EXPECT_FALSE(velko::test::HoldsSecret(file, kIdentity));
    EXPECT_FALSE(velko::test::HoldsSecret(file, kPassword));
  }

  // When the status line first showed `text`.
  std::optional<Clock::time_point> StatusShown(const std::string& text) const {
    for (const auto& [at, shown] : statuses) {
      if (shown == text) return at;
    }
    return std::nullopt;
  }

  ScopedMessageBoxHook boxes{IDOK};
  ScopedBeepHook beeps;
  velko::test::MemorySink trace;
  std::vector<std::pair<Clock::time_point, std::string>> statuses;
  std::unique_ptr<ModemChannel> channel;
  NetworkSheet sheet;
  std::string root, store, credentials;
  fs::path home;
  std::unique_ptr<velko::test::ServiceProcess> service;
  std::unique_ptr<velko::test::Emulator> emu;
};

}  // namespace

TEST_F(NetworkLoginSession, ANetworkNumberFromTheDirectoryLogsInAndTheRegistrationArrives) {
  StartLine();
  UseSettings(true);
  const std::string number = ToANetworkNumber();
  EXPECT_EQ(number, "(54) 351 555942");
  sheet.GetDlgItem(ID_WIZFINISH).Click();
  EXPECT_EQ(sheet.networkCallFlag, 1);
  EXPECT_EQ(sheet.registrationSentFlag, 1) << emu->Log() << service->Log() << TraceFile();
  EXPECT_FALSE(StatusShown("Connection Failed"));
  const std::string log = emu->Log();
  for (const std::string& line : {"dial " + number, std::string("pad login accepted"),
                                  std::string("pad call 311050300199 connected")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("SET 118"), std::string::npos);
  EXPECT_EQ(log.find("SET 2:0,3:0"), std::string::npos);
  const auto stored = velko::test::Stored(store);
  ASSERT_EQ(stored.size(), 1u) << service->Log();
  EXPECT_EQ(stored[0].outcome, velko::service::kOutcomeCompleted);
  bool named = false;
  for (const auto& r : stored[0].fields)
    named = named || (r.tag == "FNAM" && r.value == "ModemDump");
  EXPECT_TRUE(named);

  // The trace file has the call, the login's dialogue among it, but no
  // secret (the PAD echoed both).
  const std::string file = TraceFile();
  EXPECT_NE(file.find("After Exchg"), std::string::npos);
  EXPECT_NE(velko::test::DumpedBytes(file).find("SITA NETWORK"), std::string::npos);
  EXPECT_NE(velko::test::DumpedBytes(file).find("NUI "), std::string::npos);
  ExpectNoSecretInAnyOutput();
}

TEST_F(NetworkLoginSession, SwitchedOffANetworkNumberGoesStraightToTheExchange) {
  StartLine({}, false);
  UseSettings(false);
  ToANetworkNumber();
  sheet.GetDlgItem(ID_WIZFINISH).Click();
  EXPECT_EQ(sheet.networkCallFlag, 1);
  EXPECT_EQ(sheet.registrationSentFlag, 1) << emu->Log() << service->Log();
  ASSERT_EQ(velko::test::Stored(store).size(), 1u);
  // Nothing of the script went out.
  const std::string sent = velko::test::DumpedBytes(TraceFile());
  for (const char* text : {"...\r", "NUI", "PROF 3", "SET ", kAddress}) {
    EXPECT_EQ(sent.find(text), std::string::npos) << text;
  }
  ExpectNoSecretInAnyOutput();
}

struct FailureRow {
  const char* name;
  std::vector<std::string> emulator;
  const char* lastLine;  // the emulator's log line for the last line that went out
  long ms;               // from then to the end of the login's wait
};

void PrintTo(const FailureRow& row, std::ostream* os) {
  *os << row.name;
}

class NetworkLoginFailures : public NetworkLoginSession,
                             public testing::WithParamInterface<FailureRow> {};

// The wait after the last line, then the hang-up and "Connection Failed".
TEST_P(NetworkLoginFailures, ShowConnectionFailedWhenTheWaitAfterTheLastLineRunsOut) {
  const FailureRow& row = GetParam();
  StartLine(row.emulator);
  UseSettings(true);
  ToANetworkNumber();
  LogWatch watch(*emu, {row.lastLine});
  sheet.GetDlgItem(ID_WIZFINISH).Click();
  EXPECT_EQ(sheet.registrationSentFlag, 0);
  EXPECT_EQ(sheet.GetActiveIndex(), 3);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().second, "Connection Failed");
  const auto failed = StatusShown("Connection Failed");
  const auto sent = watch.Seen(0);
  ASSERT_TRUE(failed && sent) << emu->Log();
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(*failed - *sent).count());
  EXPECT_GE(ms, row.ms - 100) << emu->Log();
  EXPECT_LE(ms, row.ms + 2000) << emu->Log();
  EXPECT_TRUE(velko::test::Stored(store).empty());
  EXPECT_TRUE(boxes.seen.empty());
  ExpectNoSecretInAnyOutput();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NetworkLoginFailures,
    testing::Values(
        FailureRow{"WrongPassword", {"--pad-credentials", "/dev/null"}, "pad password", 3100},
        FailureRow{"MissingBanner", {"--pad-fault", "no-banner"}, "pad woken", 2000 + 3100},
        FailureRow{
            "NoPasswordPrompt", {"--pad-fault", "no-password"}, "pad identity", 1000 + 3100}),
    [](const auto& row) { return std::string(row.param.name); });
