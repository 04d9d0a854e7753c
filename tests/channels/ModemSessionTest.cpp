// The modem registration session end to end: the wizard sheet (offscreen)
// with the modem channel, the telephony provider carrying the call over a
// TCP route or through the modem emulator on a pseudo-terminal, and at the
// other end the real velko-service with its store, or a small service
// written here from the wire format for the cases a real one never does
// (answering everything 'N', never replying, a reply cut short).
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channels/ModemChannel.h"
#include "formats/CommandRecord.h"
#include "formats/FieldRecord.h"
#include "formats/PacketBuffer.h"
#include "platform/net/Net.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Wizard.h"
#include "service/store/RegistrationStore.h"
#include "store/SavedDataFile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LineTestApp.h"
#include "tests/support/LineTestSupport.h"
#include "tests/support/MemorySink.h"
#include "tests/support/ServiceSupport.h"
#include "tests/support/ShownIn.h"
#include "tests/support/StoredRegistrations.h"
#include "tests/support/UiFixture.h"
#include "tests/support/WizardDriver.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/PageTemplates.h"
#include "wizard/ProductPropertySheet.h"
#include "wizard/RegPropPage.h"
#include "wizard/StatusDialog.h"

using namespace velko::channels;

using velko::formats::AppendCommand;
using velko::formats::Command;
using velko::formats::FieldList;
using velko::formats::FieldRecord;
using velko::formats::MakeCommand;
using velko::formats::PacketBuffer;
using velko::formats::ReadRecords;

using namespace velko::ui;
using namespace velko::wizard;
using velko::test::Ack;
using velko::test::Nak;
using velko::test::PayloadOf;
using velko::test::WirePacket;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kTollFree[] = "1-800-555-0142";

std::string Records(const std::vector<Command>& commands) {
  std::string payload;
  for (const Command& c : commands) {
    std::string error;
    EXPECT_TRUE(AppendCommand(payload, c, &error)) << error;
  }
  return payload;
}

// A registration service from the wire format alone, for one call on
// 127.0.0.1: the start signal, then 'Y' (or always 'N') for each packet,
// then the reply, sent again for each 'N' that answers it.
class FakeService {
 public:
  struct Plan {
    bool nakEverything = false;
    int packetsBeforeReply = 3;  // record type, product information, fields
    std::string reply;           // payload of the reply packet
    int replyDelayMs = 0;
    bool neverReply = false;
    // A second, stray 'Y' after the one for the last packet, as a noisy
    // line may bring it; the reply goes once the caller answered it (with
    // neverReply, another stray 'Y' answers each answer instead).
    bool strayAck = false;
  };
  static Plan StrayAckThenReply(std::string reply) {
    Plan p = Reply(std::move(reply));
    p.strayAck = true;
    return p;
  }
  static Plan StrayAcksOnly() {
    Plan p = NeverReply();
    p.strayAck = true;
    return p;
  }
  static Plan NakEverything() {
    Plan p;
    p.nakEverything = true;
    return p;
  }
  static Plan NeverReply() {
    Plan p;
    p.neverReply = true;
    return p;
  }
  static Plan Reply(std::string reply, int delayMs = 0) {
    Plan p;
    p.reply = std::move(reply);
    p.replyDelayMs = delayMs;
    return p;
  }

  explicit FakeService(Plan plan) : plan_(std::move(plan)) {
    std::string error;
    listener_ = velko::net::ListenLoopback(0, {.backlog = 4, .nonBlocking = false}, &port_, &error);
    EXPECT_GE(listener_, 0) << error;
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeService() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }

  // What came, once the call is over.
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  int Copies() const { return copies_; }
  int Calls() const { return calls_; }
  bool ReplyAcknowledged() const { return replyAcknowledged_; }
  // Packets that came after the reply went out ('N' asking again, ...).
  int PacketsAfterReply() const { return afterReply_; }
  // True once the caller hung up and every packet before was taken in
  // (waits up to ms).
  bool HungUpWithin(int ms) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!hungUp_ && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return hungUp_;
  }
  // The type of each packet that answered a stray 'Y', in order.
  std::string StrayAnswers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return strayAnswers_;
  }

 private:
  void Serve() {
    int fd = -1;
    while (!stop_ && fd < 0) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1) fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    ++calls_;
    // The caller clears the line for half a second once connected, as the
    // real service knows: the start signal comes after that.
    const auto start = Clock::now() + std::chrono::milliseconds(1000);
    while (!stop_ && Clock::now() < start)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Send(fd, Nak());
    std::string buffer;
    bool replySent = false;
    bool strayOut = false;  // a stray 'Y' waits for its answer
    int dataPackets = 0;
    const std::string reply = WirePacket('D', plan_.reply, 2);
    auto sendReply = [&] {
      const auto until = Clock::now() + std::chrono::milliseconds(plan_.replyDelayMs);
      while (!stop_ && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Send(fd, reply);
      replySent = true;
    };
    while (auto packet = NextPacket(fd, buffer)) {
      if (plan_.nakEverything) {
        ++copies_;
        Send(fd, Nak());
        continue;
      }
      const char type = packet->size() > 7 ? (*packet)[7] : 0;
      if (replySent) {
        if (type == 'Y') {
          replyAcknowledged_ = true;
        } else {
          ++afterReply_;
          if (type == 'N') Send(fd, reply);
        }
        continue;
      }
      if (strayOut) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          strayAnswers_ += type;
        }
        if (plan_.neverReply) {
          Send(fd, Ack());
        } else {
          strayOut = false;
          sendReply();
        }
        continue;
      }
      if (type != 'D') continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(PayloadOf(*packet));
      }
      Send(fd, Ack());
      if (++dataPackets != plan_.packetsBeforeReply) continue;
      if (plan_.strayAck) {
        Send(fd, Ack());
        strayOut = true;
      } else if (!plan_.neverReply) {
        sendReply();
      }
    }
    ::close(fd);
    hungUp_ = !stop_;
  }

  // The next whole packet, or nothing once the caller hung up (or stop).
  std::optional<std::string> NextPacket(int fd, std::string& buffer) {
    while (!stop_) {
      if (buffer.size() >= 6) {
        uint32_t length = 0;
        for (int i = 2; i < 6; ++i) length = (length << 8) | static_cast<unsigned char>(buffer[i]);
        if (length > 70000) return std::nullopt;
        if (buffer.size() >= length + 8) {
          std::string packet = buffer.substr(0, length + 8);
          buffer.erase(0, length + 8);
          return packet;
        }
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char chunk[4096];
      const ssize_t r = ::read(fd, chunk, sizeof chunk);
      if (r <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<size_t>(r));
    }
    return std::nullopt;
  }

  static void Send(int fd, const std::string& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  Plan plan_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::string strayAnswers_;
  std::atomic<int> copies_{0}, calls_{0}, afterReply_{0};
  std::atomic<bool> replyAcknowledged_{false};
  std::atomic<bool> hungUp_{false};
};

// The records of a record run, in order.
std::vector<std::pair<std::string, std::string>> RunOf(const std::string& payload) {
  PacketBuffer packet;
  packet.Append(payload.data(), static_cast<int>(payload.size()));
  packet.FinishPacket();
  FieldList list;
  ReadRecords(&packet, nullptr, &list, 0);
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < list.Count(); ++i)
    out.emplace_back(std::string(list.At(i).GetTag(), 4), list.At(i).Text());
  return out;
}

std::vector<velko::service::StoredRecord> StoredOf(const FieldList& list, bool skipUnderscore) {
  std::vector<velko::service::StoredRecord> out;
  for (int i = 0; i < list.Count(); ++i) {
    const FieldRecord& r = list.At(i);
    if (skipUnderscore && r.GetTag()[0] == '_') continue;
    out.push_back({std::string(r.GetTag(), 4), std::string(reinterpret_cast<const char*>(r.Bytes()),
                                                           static_cast<size_t>(r.Length()))});
  }
  return out;
}

// A static the service's text command added to the page, by its text.
Window AddedText(Window page, const std::string& text) {
  for (Window w = page.FirstChild(); w; w = w.NextSibling()) {
    if (w.Id() == 0xFFFF && w.ClassName() == "Static" && w.Text() == text) return w;
  }
  return Window();
}

// The sheet, driven as the buyer drives it, with the modem channel.
class ModemSessionTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    velko::test::ResetPageFlags();
    ModemChannel::Options options;
    options.statusSpacing = 0;  // the texts need not stay for a reader here
    options.failurePause = 1;
    options.statusWatcher = [this](const std::string& text) {
      statuses.push_back(text);
      icons.push_back(ShownIcon());
    };
    channel = std::make_unique<ModemChannel>(options);
    sheet.SetChannel(kMethodModem, channel.get());
    sheet.SetTraceOutput(&trace);
  }
  void TearDown() override {
    driver.reset();
    if (sheet.HasWindow()) sheet.DestroyWindow();
    UiTest::TearDown();
  }

  // Routes `numbers` to 127.0.0.1:port, with no modem on the line.
  void RouteTo(int port, const std::vector<std::string>& numbers = {kTollFree},
               const std::string& more = "") {
    std::string text = "Telephony.ModemDevice=\n";
    for (const std::string& n : numbers)
      text += "Telephony.Route." + n + "=127.0.0.1:" + std::to_string(port) + "\n";
    velko::test::UseSettings(text + more);
  }

  // The icon the status dialog shows now, 0 without the dialog.
  static int ShownIcon() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* status = dynamic_cast<StatusDialog*>(Dialog::FromWindow(Window::FromWidget(w)));
      if (status && w->isVisible()) return status->ShownIcon(StatusDialog::kIconControl);
    }
    return 0;
  }
  // The icon shown when `text` was written.
  int IconAt(const std::string& text) const {
    const int at = StatusAt(text);
    return at < 0 ? -1 : icons[static_cast<size_t>(at)];
  }

  Window Control(int id) const { return sheet.GetActivePage()->GetDlgItem(id); }
  Window PageWindow() const { return sheet.GetActivePage()->GetWindow(); }
  void Press(int id) { sheet.GetDlgItem(id).Click(); }

  // Opens the wizard, fills the contact page (Ann Smith) and goes on to the
  // method page, where the modem with the toll-free location is checked.
  void ToTheMethodPage() {
    driver = std::make_unique<velko::test::WizardDriver>(sheet);
    driver->FillContactPage();
    for (int i = 0; i < 3; ++i) driver->Next();
    ASSERT_EQ(sheet.GetActiveIndex(), 3);
    ASSERT_EQ(Control(kModemButton).Check(), BST_CHECKED);
    ASSERT_EQ(Control(kNumberEdit).Text(), kTollFree);
  }

  // The index of `text` among the status texts, -1 when absent.
  int StatusAt(const std::string& text) const {
    for (size_t i = 0; i < statuses.size(); ++i) {
      if (statuses[i] == text) return static_cast<int>(i);
    }
    return -1;
  }
  // True when the texts were shown in this order (others between them).
  bool ShownInOrder(const std::vector<std::string>& texts) const {
    size_t at = 0;
    for (const std::string& s : statuses) {
      if (at < texts.size() && s == texts[at]) ++at;
    }
    return at == texts.size();
  }

  ScopedMessageBoxHook boxes{IDOK};
  velko::test::MemorySink trace;
  std::vector<std::string> statuses;
  std::vector<int> icons;  // the dialog's icon as each status was written
  std::unique_ptr<ModemChannel> channel;
  ProductPropertySheet sheet;
  std::unique_ptr<velko::test::WizardDriver> driver;
};

// --- With the real service ------------------------------------------------

class WithService : public ModemSessionTest {
 protected:
  void SetUp() override {
    ModemSessionTest::SetUp();
    root = testing::TempDir() + "service";
    std::filesystem::create_directories(root + "/scripts");
    // What a small deployment answers: on the registration, act on the
    // page and offer the order; on the order, thanks.
    std::ofstream(root + "/scripts/register.reply") <<
        R"(product KVRA
type Register
PSCR
NSCR
ADED XTRA 120 20 16 150 0
SETF XTRA "Pinewood"
ADCT OPTN 16 16 150 150 0 0
TXTL ____ 300 32 16 230 0 "Thank you, {FNAM}."
ADJF dlpr 60 20 200 10
SHOF dlpr
HIDF LOCA
TCMD ____ " SetFinish "
TCMD ____ "MakeItAnOrder"
)";
    std::ofstream(root + "/scripts/order.reply") <<
        R"(product KVRA
type Order
TXTL ____ 300 32 16 230 0 "Your {PRNM} is on its way."
)";
    store = root + "/registrations.sqlite";
  }

  std::unique_ptr<velko::test::ServiceProcess> Start() {
    auto service = std::make_unique<velko::test::ServiceProcess>(std::vector<std::string>{
        "--listen", "127.0.0.1:0", "--store", store, "--scripts", root + "/scripts"});
    return service;
  }

  std::string root, store;
};

TEST_F(WithService, ARegistrationArrivesByteExactTheReplyActsOnThePageAndTheNextCallOrders) {
  auto service = Start();
  const int port = service->Port();
  ASSERT_GT(port, 0) << service->Log();
  RouteTo(port);
  ToTheMethodPage();

  Press(ID_WIZFINISH);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(sheet.Result(), -1) << "the reply moved the page: the wizard stays open";
  EXPECT_EQ(sheet.registrationSentFlag, 1);
  EXPECT_EQ(sheet.registeredFlag, 0);
  EXPECT_EQ(sheet.pageMovedFlag, 1);
  EXPECT_EQ(sheet.networkCallFlag, 0);
  ASSERT_EQ(sheet.GetActiveIndex(), 3);
  EXPECT_TRUE(ShownInOrder({"Checking for modem", "Connected", "Sending Product Info",
                            "Sending your information", "Receiving information"}))
      << testing::PrintToString(statuses);
  EXPECT_EQ(StatusAt("Connection failed"), -1);
  // The icon of each step: idle, the modem, connected, the outgoing and
  // then the incoming flashes.
  EXPECT_EQ(IconAt("Checking for modem"), 2021);
  EXPECT_EQ(IconAt("Dialing Call"), 2014);
  const int sending = IconAt("Sending your information");
  EXPECT_TRUE(sending == 2017 || sending == 2018) << sending;
  EXPECT_EQ(IconAt("Receiving information"), 2019);
  EXPECT_EQ(VisibleTopLevelWindows(), 1) << "the status dialog is gone";
  EXPECT_TRUE(trace.Has("Before Flush"));
  EXPECT_TRUE(trace.Has("After Exchg"));
  EXPECT_TRUE(trace.Has("Sent Ack"));

  // What the service stored is what the wizard had, byte for byte.
  auto stored = velko::test::Stored(store);
  ASSERT_EQ(stored.size(), 1u) << service->Log();
  EXPECT_EQ(stored[0].recordType, "Register");
  EXPECT_EQ(stored[0].outcome, velko::service::kOutcomeCompleted);
  EXPECT_EQ(stored[0].typeRecords,
            (std::vector<velko::service::StoredRecord>{{"TYPE", "Register"}}));
  FieldList product;
  ASSERT_NE(sheet.ProductInfoPacket(), nullptr);
  ReadRecords(sheet.ProductInfoPacket(), nullptr, &product, 0);
  EXPECT_EQ(stored[0].productRecords, StoredOf(product, false));
  EXPECT_EQ(stored[0].product, "KVRA");
  EXPECT_EQ(stored[0].fields, StoredOf(sheet.GetFieldStore(), true));
  for (const auto& r : stored[0].fields) EXPECT_NE(r.tag[0], '_') << r.tag;
  EXPECT_NE(sheet.GetFieldStore().Find("_CAL"), nullptr) << "the store held the number";

  // The reply acted on the method page.
  Window page = PageWindow();
  EXPECT_TRUE(AddedText(page, "Thank you, Ann."));
  Window xtra = Control(CMyPropertySheet::kFirstDynamicId);
  ASSERT_TRUE(xtra);
  EXPECT_EQ(xtra.ClassName(), "Edit");
  EXPECT_EQ(xtra.Text(), "Pinewood");
  Window option = Control(CMyPropertySheet::kFirstDynamicId + 1);
  ASSERT_TRUE(option);
  EXPECT_EQ(option.ButtonType(), BS_AUTOCHECKBOX);
  EXPECT_EQ(Control(kPrefixEdit).GetRect(), (Rect{200, 10, 260, 30}));
  EXPECT_TRUE(Control(kPrefixEdit).IsShown());
  EXPECT_FALSE(Control(kLocationList).IsShown());
  EXPECT_EQ(dynamic_cast<BasePropertyPage*>(sheet.GetActivePage())->GetFinishHere(), 1);
  EXPECT_EQ(sheet.GetDlgItem(ID_WIZFINISH).Text(), "Order");
  EXPECT_TRUE(sheet.GetDlgItem(ID_WIZFINISH).IsShown());
  EXPECT_FALSE(sheet.GetDlgItem(ID_WIZBACK).IsShown());
  EXPECT_FALSE(sheet.GetDlgItem(ID_WIZNEXT).IsShown());

  // "Order": the second call of this wizard sends the record type Order,
  // with the added controls collected under their tags.
  option.Click();
  statuses.clear();
  Press(ID_WIZFINISH);
  EXPECT_EQ(sheet.Result(), ID_WIZFINISH) << "the thanks move nothing: the wizard closes";
  EXPECT_EQ(sheet.registeredFlag, 1);
  stored = velko::test::Stored(store);
  ASSERT_EQ(stored.size(), 2u) << service->Log();
  EXPECT_EQ(stored[1].recordType, "Order");
  EXPECT_EQ(stored[1].typeRecords, (std::vector<velko::service::StoredRecord>{{"TYPE", "Order"}}));
  const auto has = [&](const char* tag, const char* value) {
    for (const auto& r : stored[1].fields) {
      if (r.tag == tag) return r.value == value;
    }
    return false;
  };
  EXPECT_TRUE(has("XTRA", "Pinewood"));
  EXPECT_TRUE(has("OPTN", "1"));
  EXPECT_TRUE(AddedText(page, "Your Stonewarden Special Edition is on its way."));
}

// The values the service stores are the kit's own, whatever language the
// wizard shows: the same answers, given in German (the same entries of
// the lists, the same buttons), store the same records as in English.
TEST_F(WithService, TheStoredRecordsAreTheSameWhicheverLanguageTheWizardShows) {
  auto service = Start();
  const int port = service->Port();
  ASSERT_GT(port, 0) << service->Log();
  RouteTo(port);
  for (const char* language : {"", "de"}) {
    SCOPED_TRACE(std::string("language \"") + language + "\"");
    velko::test::ShownIn shown(language);
    ASSERT_EQ(shown.Language(), language);
    // Each run starts as the first: nothing remembered from the one before.
    std::filesystem::remove(std::string(std::getenv("XDG_DATA_HOME")) +
                            "/Ravencroft/Wrenhollow.dat");
    velko::test::ResetPageFlags();
    ModemChannel::Options options;
    options.statusSpacing = 0;
    options.failurePause = 1;
    ModemChannel modem(options);
    ProductPropertySheet registering;
    registering.SetChannel(kMethodModem, &modem);
    velko::test::WizardDriver fill(registering);
    fill.FillContactPage();
    fill.Next();
    // The entries a person picks, by their place in the list.
    for (const auto& [id, index] : std::vector<std::pair<int, int>>{
             {kPurchaseList, 2}, {kExperienceList, 3}, {kOrganizationList, 5}, {kPcCountList, 6}}) {
      ASSERT_EQ(fill.Control(id).SetCurSel(index), index);
    }
    fill.Control(kOsLinuxCheck).SetCheck(BST_CHECKED);
    fill.Next();
    fill.Control(kIntegratorCheck).SetCheck(BST_CHECKED);
    ASSERT_EQ(fill.Control(kMagazineList).SetCurSel(10), 10);
    fill.Control(kContactYesButton).Click();
    fill.Next();
    ASSERT_EQ(registering.GetActiveIndex(), 3);
    fill.Finish();
    EXPECT_EQ(registering.registrationSentFlag, 1);
    if (registering.HasWindow()) registering.DestroyWindow();
  }
  const auto stored = velko::test::Stored(store);
  ASSERT_EQ(stored.size(), 2u) << service->Log();
  EXPECT_EQ(stored[1].fields, stored[0].fields);
  EXPECT_EQ(stored[1].productRecords, stored[0].productRecords);
  std::map<std::string, std::string> german;
  for (const auto& r : stored[1].fields) german[r.tag] = r.value;
  EXPECT_EQ(german["CTRY"], "CANADA");
  EXPECT_EQ(german["CEXP"], "Professional");
  EXPECT_EQ(german["BUSI"], "VAR/Integrator");
  EXPECT_EQ(german["MAGS"], "Other (fill in)");
  EXPECT_EQ(german["NEMA"], "Yes");
}

TEST_F(WithService, TheSamePathThroughTheModemEmulatorOnAPseudoTerminal) {
  auto service = Start();
  const int port = service->Port();
  ASSERT_GT(port, 0) << service->Log();
  velko::test::Emulator modem({"--bridge-tcp", "127.0.0.1:" + std::to_string(port), "--guard-ms",
                               "150", "--dial-delay", "50"});
  ASSERT_FALSE(modem.Path().empty());
  velko::test::UseSettings("Telephony.ModemDevice=" + modem.Path() +
                           "\nTelephony.GuardTimeMs=150\n");
  ToTheMethodPage();

  Press(ID_WIZFINISH);
  EXPECT_EQ(sheet.registrationSentFlag, 1) << modem.Log() << service->Log();
  EXPECT_EQ(StatusAt("Connection Failed"), -1);
  EXPECT_EQ(StatusAt("Connection failed"), -1);
  EXPECT_TRUE(modem.WaitForLog("ATDT" + std::string(kTollFree))) << modem.Log();
  EXPECT_TRUE(AddedText(PageWindow(), "Thank you, Ann."));
  auto stored = velko::test::Stored(store);
  ASSERT_EQ(stored.size(), 1u) << service->Log();
  EXPECT_EQ(stored[0].fields, StoredOf(sheet.GetFieldStore(), true));
  EXPECT_EQ(stored[0].outcome, velko::service::kOutcomeCompleted);
}

// --- Line failures --------------------------------------------------------

struct LineRow {
  const char* name;
  const char* outcome;  // the emulator's dial outcome; nullptr: no modem, no route
  const char* message;  // the line manager's text
};

void PrintTo(const LineRow& row, std::ostream* os) {
  *os << row.name;
}

class LineFailures : public ModemSessionTest, public testing::WithParamInterface<LineRow> {};

TEST_P(LineFailures, ShowTheLineManagersMessageThenConnectionFailed) {
  const LineRow& row = GetParam();
  std::unique_ptr<velko::test::Emulator> modem;
  if (row.outcome) {
    modem = std::make_unique<velko::test::Emulator>(
        std::vector<std::string>{"--on-dial", row.outcome, "--dial-delay", "50"});
    ASSERT_FALSE(modem->Path().empty());
    velko::test::UseSettings("Telephony.ModemDevice=" + modem->Path() +
                             "\nTelephony.GuardTimeMs=150\n");
  } else {
    velko::test::UseSettings("Telephony.ModemDevice=\n");
  }
  ToTheMethodPage();
  Press(ID_WIZFINISH);
  EXPECT_EQ(sheet.Result(), -1);
  EXPECT_EQ(sheet.registeredFlag, 0);
  EXPECT_EQ(sheet.registrationSentFlag, 0);
  EXPECT_EQ(sheet.GetActiveIndex(), 3);
  EXPECT_TRUE(ShownInOrder({"Checking for modem", row.message, "Connection Failed"}))
      << testing::PrintToString(statuses);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "Connection Failed");
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(VisibleTopLevelWindows(), 1) << "the status dialog is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineFailures,
    testing::Values(LineRow{"Busy", "busy", "Line is busy"},
                    LineRow{"NoAnswer", "no-answer", "Disconnected: No Answer"},
                    LineRow{"NoLine", nullptr,
                            "There is no line resource available. Check Control Panels if "
                            "necessary."}),
    [](const auto& row) { return std::string(row.param.name); });

// On the session's own clock: each status text stays 1.7 s before the next
// replaces it, and a failure shows for 2.5 s, without the test waiting.
TEST_F(ModemSessionTest, EachStatusTextStaysItsTimeAndAFailureShowsForItsPause) {
  velko::test::FakeClock clock;
  ModemChannel::Options options;  // the session's own spacing and pause
  options.clock = &clock;
  std::vector<std::pair<std::string, int64_t>> shown;
  options.statusWatcher = [&](const std::string& text) { shown.emplace_back(text, clock.NowMs()); };
  ModemChannel timed(options);
  sheet.SetChannel(kMethodModem, &timed);
  velko::test::UseSettings("Telephony.ModemDevice=\n");  // no line
  ASSERT_TRUE(sheet.Create());
  FieldList fields;
  fields.Set("_CAL", kTollFree);
  EXPECT_EQ(sheet.SendByModem(fields), 0);
  const std::vector<std::pair<std::string, int64_t>> expected = {
      {"Checking for modem", 0},
      {"There is no line resource available. Check Control Panels if necessary.", 1700},
      {"Connection Failed", 3400}};
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(clock.NowMs(), 3400 + 2500) << "the failure stays 2.5 s";
  EXPECT_EQ(clock.sleeps, (std::vector<int64_t>{1700, 1700, 2500}));
}

// --- Against a service written here ---------------------------------------

TEST_F(ModemSessionTest, AServiceThatAnswersEverythingNGetsSixCopiesThenTheCallFails) {
  FakeService service(FakeService::NakEverything());
  RouteTo(service.Port());
  ToTheMethodPage();
  Press(ID_WIZFINISH);
  EXPECT_EQ(service.Copies(), 6) << "the record type packet, six times";
  EXPECT_EQ(sheet.Result(), -1);
  EXPECT_EQ(sheet.registrationSentFlag, 0);
  EXPECT_EQ(sheet.registeredFlag, 0);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "Connection failed");
  EXPECT_EQ(StatusAt("Sending Product Info"), -1) << "it never got past the record type";
  EXPECT_EQ(VisibleTopLevelWindows(), 1);
}

TEST_F(ModemSessionTest, CancelWhileWaitingForTheReplyEndsTheSessionWithinAPoll) {
  FakeService service(FakeService::NeverReply());
  RouteTo(service.Port());
  ToTheMethodPage();
  // Press Cancel in the status dialog once the session waits for the reply.
  std::optional<Clock::time_point> pressed;
  std::string shownAfterCancel;
  QTimer watcher;
  watcher.setInterval(10);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (pressed || statuses.empty() || statuses.back() != "Receiving information") return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      Dialog* d = Dialog::FromWindow(Window::FromWidget(w));
      if (!d || d->TemplateId() != StatusDialog::kTemplateId || !w->isVisible()) continue;
      d->GetDlgItem(IDCANCEL).Click();
      pressed = Clock::now();
      shownAfterCancel = d->GetDlgItem(StatusDialog::kStatusControl).Text();
    }
  });
  watcher.start();
  Press(ID_WIZFINISH);
  const auto ended = Clock::now();
  watcher.stop();
  ASSERT_TRUE(pressed);
  EXPECT_EQ(shownAfterCancel, "Cancelled");
  EXPECT_EQ(statuses.back(), "Connection failed");
  EXPECT_EQ(sheet.Result(), -1);
  EXPECT_EQ(sheet.registrationSentFlag, 0);
  // The wait for the reply allows 10 s of silence; Cancel ends it at the
  // poll that sees it, with no 'N' sent and no second attempt.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - *pressed).count(), 3000);
  EXPECT_TRUE(trace.Has("In ReceivePacket only got -9999"));
  // What ended the exchange is kept in the trace.
  EXPECT_TRUE(trace.Has("Connection failed: cancelled while receiving"));
  EXPECT_EQ(service.Received().size(), 3u);
  EXPECT_EQ(service.PacketsAfterReply(), 0);
}

TEST_F(ModemSessionTest, AReplyWhoseLastRecordRunsPastThePacketActsOnTheRecordsBeforeIt) {
  // HIDF FNAM whose length says 64 bytes follow, at the end of the reply.
  const std::string reply = Records({MakeCommand(14, "____", {300, 32, 16, 230, 0}, "Thank you."),
                                     MakeCommand(4, "dlpr")}) +
                            std::string(
                                "HIDF\0\0\0\x40"
                                "dlpr",
                                12);
  FakeService service(FakeService::Reply(reply));
  RouteTo(service.Port());
  ToTheMethodPage();
  Press(ID_WIZFINISH);
  EXPECT_TRUE(service.ReplyAcknowledged()) << "the packet itself is valid";
  EXPECT_EQ(sheet.registrationSentFlag, 1);
  EXPECT_EQ(sheet.Result(), ID_WIZFINISH);
  EXPECT_TRUE(AddedText(PageWindow(), "Thank you."));
  EXPECT_TRUE(Control(kPrefixEdit).IsShown()) << "the cut HIDF is not executed";
}

// A stray 'Y' where the reply should be is no reply: the wizard answers it
// 'N' and takes the reply that follows, acknowledges it and runs its
// commands; with nothing but stray acknowledgements it gives up after six
// attempts, "Connection failed", and never reports the registration sent.
TEST_F(ModemSessionTest, AStrayAcknowledgementBeforeTheReplyIsNeverTakenForIt) {
  struct Row {
    const char* name;
    bool replyFollows;
  };
  ASSERT_TRUE(sheet.Create());
  // The reply's text is looked for on the page: the call that adds it last.
  for (const Row& row : {Row{"no reply follows", false}, Row{"the reply follows", true}}) {
    SCOPED_TRACE(row.name);
    FakeService service(row.replyFollows
                            ? FakeService::StrayAckThenReply(Records({MakeCommand(
                                  14, "____", {300, 32, 16, 230, 0}, "After the stray")}))
                            : FakeService::StrayAcksOnly());
    RouteTo(service.Port());
    FieldList fields;
    fields.Set("FNAM", "Ann");
    fields.Set("_CAL", kTollFree);
    statuses.clear();
    trace.text.clear();
    sheet.registrationSentFlag = 0;
    const int result = sheet.SendByModem(fields);
    ASSERT_TRUE(service.HungUpWithin(5000));
    EXPECT_EQ(service.StrayAnswers(), row.replyFollows ? "N" : "NNNNNN");
    EXPECT_TRUE(trace.Has("Invalid Packet"));
    EXPECT_EQ(result, row.replyFollows ? 1 : 0);
    EXPECT_EQ(sheet.registrationSentFlag, row.replyFollows ? 1 : 0);
    EXPECT_EQ(service.ReplyAcknowledged(), row.replyFollows);
    EXPECT_EQ(static_cast<bool>(AddedText(PageWindow(), "After the stray")), row.replyFollows);
    EXPECT_EQ(StatusAt("Connection failed") >= 0, !row.replyFollows)
        << testing::PrintToString(statuses);
    if (!row.replyFollows) {
      ASSERT_FALSE(statuses.empty());
      EXPECT_EQ(statuses.back(), "Connection failed");
    }
  }
}

// The record type goes as its one record writing itself into the packet:
// the record and its zero byte, no end record (a length field of 16 for
// "Register").
TEST_F(ModemSessionTest, TheRecordTypeIsItsOneRecordWithoutAnEndRecord) {
  ASSERT_TRUE(sheet.Create());
  for (const bool sent : {false, true}) {
    FakeService service(FakeService::Reply(""));
    RouteTo(service.Port());
    FieldList fields;
    fields.Set("_CAL", kTollFree);
    sheet.registrationSentFlag = sent ? 1 : 0;
    ASSERT_EQ(sheet.SendByModem(fields), 1);
    ASSERT_FALSE(service.Received().empty());
    EXPECT_EQ(service.Received()[0],
              sent ? std::string("TYPE:Order\0", 11) : std::string("TYPE:Register\0", 14));
  }
}

TEST_F(ModemSessionTest, APreviousPageCommandKeepsTheWizardOpenOnThatPage) {
  FakeService service(FakeService::Reply(Records({MakeCommand(10, "????")})));
  RouteTo(service.Port());
  ToTheMethodPage();
  Press(ID_WIZFINISH);
  EXPECT_EQ(sheet.registrationSentFlag, 1);
  EXPECT_EQ(sheet.Result(), -1);
  EXPECT_EQ(sheet.GetActiveIndex(), 2);
  EXPECT_EQ(sheet.pageMovedFlag, 1);
  EXPECT_EQ(sheet.registeredFlag, 0) << "Finish was refused";
  EXPECT_EQ(sheet.WizardButtons(), PSWIZB_BACK | PSWIZB_NEXT);
}

// The number dialled and the network flag, straight through the channel.
TEST_F(ModemSessionTest, TheNumberIsTheCalledFieldOrTheDefaultAfterThePrefix) {
  struct Row {
    const char* name;
    std::optional<std::string> call;    // _CAL
    std::optional<std::string> prefix;  // dlpr
    std::string dialled;                // "" when the dial must fail
    bool network;
  };
  const Row rows[] = {
      {"toll free", kTollFree, std::nullopt, kTollFree, false},
      {"no _CAL: the default number", std::nullopt, std::nullopt, "555-0199", false},
      {"no _CAL, with a prefix", std::nullopt, "9,", "9,555-0199", false},
      {"a prefix before _CAL", kTollFree, "9,", std::string("9,") + kTollFree, false},
      {"an empty _CAL dials only the prefix", "", "9", "", false},
      {"an international number", "+44 20 7946 0958", std::nullopt, "+44 20 7946 0958", true},
  };
  ASSERT_TRUE(sheet.Create());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeService service(FakeService::Reply(""));
    // Only the number that must be dialled reaches the service.
    RouteTo(service.Port(), row.dialled.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{row.dialled});
    FieldList fields;
    fields.Set("FNAM", "Ann");
    if (row.call) fields.Set("_CAL", row.call->c_str());
    if (row.prefix) fields.Set("dlpr", row.prefix->c_str());
    statuses.clear();
    sheet.registrationSentFlag = 0;
    const int result = sheet.SendByModem(fields);
    EXPECT_EQ(sheet.networkCallFlag, row.network ? 1 : 0);
    if (row.dialled.empty()) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(service.Calls(), 0);
      EXPECT_EQ(statuses.back(), "Connection Failed");
    } else {
      EXPECT_EQ(result, 1) << testing::PrintToString(statuses);
      EXPECT_EQ(service.Calls(), 1);
      ASSERT_EQ(service.Received().size(), 3u);
      // The fields went without their '_' tags and with the prefix.
      const auto fieldsSent = RunOf(service.Received()[2]);
      for (const auto& [tag, value] : fieldsSent) EXPECT_NE(tag[0], '_') << tag;
      EXPECT_EQ(fieldsSent.front(), (std::pair<std::string, std::string>{"FNAM", "Ann"}));
    }
  }
}

TEST_F(ModemSessionTest, TheFirstNameModemDumpWritesTheTraceFileInTheCurrentFolder) {
  struct Row {
    const char* firstName;
    bool creatable;  // false: a folder of that name stands in the way
    bool file;
  };
  const Row rows[] = {{"ModemDump", true, true},
                      {"mODEMdUMP", true, true},
                      {"Ann", true, false},
                      {"ModemDump", false, false}};
  ASSERT_TRUE(sheet.Create());
  const auto home = std::filesystem::current_path();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.firstName) + (row.creatable ? "" : ", cannot be created"));
    const std::string folder =
        testing::TempDir() + "dump-" + row.firstName + (row.creatable ? "" : "-blocked");
    std::filesystem::create_directories(folder);
    if (!row.creatable) std::filesystem::create_directories(folder + "/ModemDump.txt");
    std::filesystem::current_path(folder);
    FakeService service(FakeService::Reply(""));
    RouteTo(service.Port());
    FieldList fields;
    fields.Set("FNAM", row.firstName);
    fields.Set("_CAL", kTollFree);
    trace.text.clear();
    ScopedBeepHook beeps;
    const int result = sheet.SendByModem(fields);
    std::filesystem::current_path(home);
    EXPECT_EQ(result, 1) << "the session goes on either way";
    const std::string path = folder + "/ModemDump.txt";
    EXPECT_EQ(std::filesystem::is_regular_file(path), row.file);
    std::string dump;
    if (row.file) {
      std::ifstream in(path, std::ios::binary);
      dump.assign(std::istreambuf_iterator<char>(in), {});
    }
    const bool switched = row.firstName != std::string("Ann");
    EXPECT_EQ(beeps.count, switched ? 1 : 0);
    if (row.file) {
      EXPECT_NE(dump.find("Before Flush\r\n"), std::string::npos);
      EXPECT_NE(dump.find("Sending "), std::string::npos);
      EXPECT_NE(dump.find("Sent "), std::string::npos) << "the hex dump goes there too";
    }
    // The trace goes to the program's trace output only without the switch.
    EXPECT_EQ(trace.Has("Before Flush"), !switched);
  }
}

TEST_F(ModemSessionTest, WaitingForTheReplyUsesAlmostNoProcessorTime) {
  FakeService service(FakeService::Reply("", 2000));
  RouteTo(service.Port());
  ToTheMethodPage();
  std::optional<double> cpuAtWait;
  std::optional<Clock::time_point> wallAtWait;
  auto cpuSeconds = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  QTimer watcher;
  watcher.setInterval(10);
  std::vector<int> iconsWhileWaiting;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!cpuAtWait && !statuses.empty() && statuses.back() == "Receiving information") {
      cpuAtWait = cpuSeconds();
      wallAtWait = Clock::now();
    }
    if (cpuAtWait && (iconsWhileWaiting.empty() || iconsWhileWaiting.back() != ShownIcon()))
      iconsWhileWaiting.push_back(ShownIcon());
  });
  watcher.start();
  Press(ID_WIZFINISH);
  watcher.stop();
  ASSERT_TRUE(cpuAtWait);
  const double wall = std::chrono::duration<double>(Clock::now() - *wallAtWait).count();
  const double cpu = cpuSeconds() - *cpuAtWait;
  EXPECT_EQ(sheet.registrationSentFlag, 1);
  EXPECT_GT(wall, 1.5);
  // A busy wait would take the whole wall time of the wait.
  EXPECT_LT(cpu, 0.25 * wall) << "cpu " << cpu << " s in " << wall << " s";
  std::printf("waiting for the reply: %.3f s of processor in %.3f s\n", cpu, wall);
  // Meanwhile the icon kept moving: the incoming flashes, then the modem.
  ASSERT_GE(iconsWhileWaiting.size(), 2u) << testing::PrintToString(iconsWhileWaiting);
  EXPECT_EQ(iconsWhileWaiting[0], 2019);
  EXPECT_EQ(iconsWhileWaiting[1], 2020);
}

}  // namespace
