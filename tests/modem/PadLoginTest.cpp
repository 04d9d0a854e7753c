// The X.25 network login on a line modem, through the telephony provider to
// the modem emulator in PAD mode on a pseudo-terminal: the login and the
// call carried on, the failures that end with -108 and how long after the
// last line each takes, Cancel, the switch, settings that cannot log in,
// the warning about a settings file others can read, and the scrambler.
// Every wait is on the stream's fake clock, given real time by the sleeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "modem/Modem.h"
#include "modem/PadLoginScript.h"
#include "platform/settings/Secrets.h"
#include "platform/settings/Settings.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HomeTest.h"
#include "tests/support/LineTestApp.h"
#include "tests/support/LineTestSupport.h"
#include "tests/support/MemorySink.h"
#include "tests/support/SecretSearch.h"

using namespace velko::modem;

using namespace velko::formats;

using velko::test::Emulator;
using velko::test::FakeClock;
using velko::test::HoldsSecret;
using velko::test::MemorySink;
namespace cfg = velko::settings;
namespace fs = std::filesystem;

namespace {

constexpr char kKey[] = "kqjvmtaz";
// Each holds a character equal to its key character ('v' at 3, 'q' at 1):
// a scrambler that stopped at the first zero byte would cut them there.
constexpr char kIdentity[] = "QX7vM2PA";
constexpr char kPassword[] = "hqxTr9";
constexpr char kAddress[] = "311050300199";

std::string StoredForm(const std::string& clear, const std::string& key = kKey) {
  std::string s = clear;
  cfg::ScrambleBytes(reinterpret_cast<unsigned char*>(s.data()), s.size(), key);
  return cfg::ToHex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// The deployment's login settings, with the stored identity and password.
std::string LoginSettings(const std::string& identity = kIdentity,
                          const std::string& password = kPassword) {
  return std::string("NetworkLoginEnabled=1\nNetworkScramblingKey=") + kKey +
         "\nNetworkUserId=" + StoredForm(identity) + "\nNetworkPassword=" + StoredForm(password) +
         "\nNetworkServiceAddress=" + kAddress + "\n";
}

// A line modem that keeps every write with the time of its clock.
class RecordingModem : public LineModem {
 public:
  struct Written {
    int64_t ms;
    std::string bytes;
  };
  int WriteRaw(const void* bytes, long count) override {
    writes.push_back({GetClock().NowMs(),
                      std::string(static_cast<const char*>(bytes), static_cast<size_t>(count))});
    return LineModem::WriteRaw(bytes, count);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const Written& w : writes) out.push_back(w.bytes);
    return out;
  }
  std::vector<Written> writes;
};

class PadLoginTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    velko::test::EnsureApp();
    ResetYieldState();
    credentials_ = (fs::path(std::getenv("XDG_CONFIG_HOME")) / "pad-credentials").string();
    std::ofstream(credentials_) << kIdentity << "\n" << kPassword << "\n";
  }
  void TearDown() override {
    // The hang-up runs on real time, without the script's sleeps.
    clock.onSleep = nullptr;
    if (modem) modem->SetClock(nullptr);
    modem.reset();
    ResetYieldState();
  }

  // Starts the emulator in PAD mode with `more` options, dials it and hands
  // the connected call to the fake clock.
  void Connect(std::vector<std::string> more, const std::string& settings = LoginSettings()) {
    std::vector<std::string> args = {"--pad",  "--pad-credentials", credentials_, "--pad-address",
                                     kAddress, "--guard-ms",        "150",        "--dial-delay",
                                     "50"};
    args.insert(args.end(), more.begin(), more.end());
    emu = std::make_unique<Emulator>(args);
    ASSERT_FALSE(emu->Path().empty());
    // No ATZ in the modem's set-up: the emulator keeps its short guard time,
    // so the hang-up is quick.
    velko::test::UseSettings("Telephony.ModemDevice=" + emu->Path() +
                             "\nTelephony.GuardTimeMs=150\nTelephony.ModemInit=ATE0V1Q0S0=0\n" +
                             settings);
    modem = std::make_unique<RecordingModem>();
    modem->SetCancelFlagAddress(&GlobalCancelFlag());
    ASSERT_TRUE(modem->Dial("(44) 20 7946 0958"));
    modem->Toss(10, 0);
    modem->writes.clear();
    modem->SetClock(&clock);
    // Each poll of the script gives the emulator up to 25 ms of real time.
    clock.onSleep = [this] { velko::serial::WaitReadable(modem->Handle(), 25); };
    modem->SetTraceOutput(&trace);
    modem->SetStatusOutput(&status);
    modem->SetDumpOutput(&dump);
  }

  // Neither secret in anything the stream wrote to its outputs.
  void ExpectNoSecretInTheOutputs() {
    for (const MemorySink* sink : {&trace, &status, &dumpText}) {
      EXPECT_FALSE(HoldsSecret(sink->text, kIdentity)) << sink->text;
      EXPECT_FALSE(HoldsSecret(sink->text, kPassword)) << sink->text;
    }
    EXPECT_EQ(modem->DumpOutput(), &dump) << "the dump is back";
  }

  std::string credentials_;
  FakeClock clock;
  MemorySink trace, status, dumpText;
  HexDumpSink dump{&dumpText};
  std::unique_ptr<Emulator> emu;
  std::unique_ptr<RecordingModem> modem;
};

const std::vector<std::string> kWholeLogin = {"...\r",
                                              "NUI ",
                                              std::string(kIdentity) + "\r",
                                              std::string(kPassword) + "\r",
                                              "PROF 3\r",
                                              "SET 6:1,4:2\r",
                                              "SET 2:0\r",
                                              std::string(kAddress) + "\r"};

}  // namespace

// The PAD echoes the identity and the password, as a PAD does before
// SET 2:0: neither reaches the dump.
TEST_F(PadLoginTest, LogsInAndCarriesTheCallOnWithoutASecretInAnyOutput) {
  Connect({"--pad-echo"});
  PadLoginScript script(modem.get());
  ASSERT_EQ(script.Run(), 0) << trace.text << emu->Log();
  EXPECT_EQ(modem->Lines(), kWholeLogin);
  EXPECT_TRUE(emu->WaitForLog("pad call 311050300199 connected")) << emu->Log();
  const std::string log = emu->Log();
  for (const char* line :
       {"pad woken", "pad identity (8 characters)", "pad password (6 characters)",
        "pad login accepted", "pad command PROF 3", "pad command SET 6:1,4:2",
        "pad command SET 2:0"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Lines 7 and 8 never reached the line.
  EXPECT_EQ(log.find("SET 118"), std::string::npos) << log;
  EXPECT_EQ(log.find("SET 2:0,3:0"), std::string::npos) << log;
  ExpectNoSecretInTheOutputs();
  // The dump was there for everything else, and shows it.
  const std::string dumped = velko::test::DumpedBytes(dumpText.text);
  EXPECT_NE(dumped.find("NUI "), std::string::npos);
  EXPECT_NE(dumped.find("SITA NETWORK"), std::string::npos);
  EXPECT_NE(dumped.find("SET 2:0\r"), std::string::npos);
  EXPECT_TRUE(trace.Has("Got Wait For String"));

  // Through: the far end (the echo) has the call.
  ASSERT_EQ(modem->Write("ping", 4), 0);
  char buf[4] = {};
  ASSERT_EQ(modem->ComInMin(buf, 4, 20), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
}

struct FailureRow {
  const char* name;
  std::vector<std::string> emulator;  // more options
  size_t linesSent;                   // of kWholeLogin
  int64_t msAfterLastLine;            // the pause after it, then the wait
  const char* missing;                // the text that did not come
};

void PrintTo(const FailureRow& row, std::ostream* os) {
  *os << row.name;
}

class PadLoginFailures : public PadLoginTest, public testing::WithParamInterface<FailureRow> {};

TEST_P(PadLoginFailures, EndWith108WhenTheWaitAfterTheLastLineRunsOut) {
  const FailureRow& row = GetParam();
  Connect(row.emulator);
  PadLoginScript script(modem.get());
  EXPECT_EQ(script.Run(), -108);
  const std::vector<std::string> sent(kWholeLogin.begin(), kWholeLogin.begin() + row.linesSent);
  EXPECT_EQ(modem->Lines(), sent);
  // The wait is the pause after the line, 3 s for a prompt (12 s for the
  // call), and the one poll that finds it over.
  const int64_t waited = clock.NowMs() - modem->writes.back().ms;
  EXPECT_GE(waited, row.msAfterLastLine) << trace.text;
  EXPECT_LE(waited, row.msAfterLastLine + 200) << trace.text;
  EXPECT_TRUE(trace.Has(std::string("Network login failed: no \"") + row.missing + "\""))
      << trace.text;
  ExpectNoSecretInTheOutputs();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PadLoginFailures,
    testing::Values(
        FailureRow{"MissingBanner", {"--pad-fault", "no-banner"}, 1, 2000 + 3000, "SITA NETWORK"},
        FailureRow{"NoPasswordPrompt", {"--pad-fault", "no-password"}, 3, 1000 + 3000, "password"},
        FailureRow{"WrongPassword", {"--pad-credentials", "/dev/null"}, 4, 3000, "active"},
        FailureRow{"NeverConnected", {"--pad-fault", "no-connect"}, 8, 1000 + 12000, "connected"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PadLoginTest, AWrongIdentityIsRefusedLikeAWrongPassword) {
  std::ofstream(credentials_) << "QX7vM2PB\n" << kPassword << "\n";
  Connect({});
  PadLoginScript script(modem.get());
  EXPECT_EQ(script.Run(), -108);
  EXPECT_EQ(modem->writes.size(), 4u);
  EXPECT_TRUE(emu->WaitForLog("pad login refused")) << emu->Log();
  ExpectNoSecretInTheOutputs();
}

TEST_F(PadLoginTest, CancelDuringAWaitEndsWith108AtOnce) {
  Connect({"--pad-fault", "silent"});
  int sleeps = 0;
  int64_t cancelledAt = -1;
  clock.onSleep = [&] {
    if (++sleeps == 25) {
      GlobalCancelFlag() = 1;
      cancelledAt = clock.NowMs();
    }
  };
  PadLoginScript script(modem.get());
  EXPECT_EQ(script.Run(), -108);
  ASSERT_GE(cancelledAt, 0);
  EXPECT_LE(clock.NowMs() - cancelledAt, 100);
  EXPECT_EQ(modem->Lines(), std::vector<std::string>{"...\r"});
}

// The switch and the settings, on a bare pseudo-terminal: what reaches the
// line, and what the trace says.
class PadLoginSettings : public velko::test::HomeTest {
 protected:
  void SetUp() override { ResetYieldState(); }
  // Runs the login on a modem on the terminal with `settings`; the test's
  // end of the terminal may have sent `answer` first.
  int Run(const std::string& settings, const std::string& answer = {}) {
    cfg::SetCurrent(cfg::Settings::Parse(settings));
    return RunWith(nullptr, answer);
  }
  int RunWith(const cfg::Settings* settings, const std::string& answer) {
    modem = std::make_unique<Modem>(pty.SlavePath());
    EXPECT_EQ(modem->SerialPort::Open(), 0);
    modem->SetClock(&clock);
    modem->SetTraceOutput(&trace);
    if (!answer.empty()) pty.Send(answer);
    const int r = PadLoginScript(modem.get(), settings).Run();
    modem.reset();
    sent = pty.Receive(200);
    return r;
  }
  velko::test::Pty pty;
  FakeClock clock;
  MemorySink trace;
  std::unique_ptr<Modem> modem;
  std::string sent;
};

TEST_F(PadLoginSettings, SwitchedOffNothingOfTheScriptIsSent) {
  for (const char* sw : {"", "NetworkLoginEnabled=0\n", "NetworkLoginEnabled=off\n"}) {
    // All the secrets are there: only the switch keeps the script back.
    std::string settings = LoginSettings();
    settings.erase(0, settings.find('\n') + 1);
    EXPECT_EQ(Run(settings + sw), 0) << sw;
    EXPECT_EQ(sent, "ATE0Q0S0=0\r") << "only the modem's clean-up: " << sw;
    EXPECT_EQ(clock.NowMs(), 0) << sw;
  }
  EXPECT_EQ(PadLoginScript(nullptr).Run(), 0);
  // Switched on, the wake-up goes out (and the silent line fails).
  EXPECT_EQ(Run(LoginSettings()), -108);
  EXPECT_EQ(sent, "...\rATE0Q0S0=0\r");
}

TEST_F(PadLoginSettings, SettingsThatCannotLogInEndWith108AndSayWhy) {
  const std::string id = StoredForm(kIdentity), pw = StoredForm(kPassword);
  struct Row {
    const char* name;
    std::string settings;
    const char* trace;
    const char* sent;  // before the modem's clean-up
  } rows[] = {
      {"no key", "NetworkUserId=" + id + "\nNetworkPassword=" + pw,
       "Network login not possible: NetworkScramblingKey is not set", ""},
      {"no identity", std::string("NetworkScramblingKey=") + kKey + "\nNetworkPassword=" + pw,
       "Network login not possible: NetworkUserId is not set", ""},
      {"no password", std::string("NetworkScramblingKey=") + kKey + "\nNetworkUserId=" + id,
       "Network login not possible: NetworkPassword is not set", ""},
      {"identity not hexadecimal",
       std::string("NetworkScramblingKey=") + kKey + "\nNetworkUserId=" + kIdentity +
           "\nNetworkPassword=" + pw,
       "Network login not possible: NetworkUserId is not hexadecimal", ""},
      {"an address of two lines",
       std::string("NetworkScramblingKey=") + kKey + "\nNetworkUserId=" + id +
           "\nNetworkPassword=" + pw + "\nNetworkServiceAddress=3110\\n50300199",
       "Network login not possible: NetworkServiceAddress is not one line of text", ""},
      // Checked before a word of the login goes out, the PAD's wake-up
      // and "NUI " among them.
      {"identity with a carriage return",
       std::string("NetworkScramblingKey=") + kKey + "\nNetworkUserId=" + StoredForm("AB\rC") +
           "\nNetworkPassword=" + pw,
       "Network login not possible: the stored identity is no printable text", ""},
      {"password with a tab",
       std::string("NetworkScramblingKey=") + kKey + "\nNetworkUserId=" + id +
           "\nNetworkPassword=" + StoredForm("pa\tss"),
       "Network login not possible: the stored password is no printable text", ""},
  };
  for (const Row& row : rows) {
    trace.text.clear();
    // The banner waits on the line, so a login that can begin gets as far
    // as the identity.
    EXPECT_EQ(Run("NetworkLoginEnabled=1\n" + row.settings + "\n", "\r\nSITA NETWORK\r\n*"), -108)
        << row.name;
    EXPECT_TRUE(trace.Has(row.trace)) << row.name << "\n" << trace.text;
    EXPECT_EQ(sent, std::string(row.sent) + "ATE0Q0S0=0\r") << row.name;
    EXPECT_FALSE(HoldsSecret(trace.text, kPassword)) << row.name;
    pty.Receive(50);
  }
}

TEST_F(PadLoginSettings, WarnsWhenOthersCanReadTheSecretsNeverShowingThem) {
  const fs::path file = fs::path(std::getenv("XDG_CONFIG_HOME")) / "velko.conf";
  const std::string warning = "Warning: other users can read the settings file " + file.string() +
                              ", which holds the network user identity or password";
  struct Row {
    const char* name;
    std::string text;
    mode_t mode;
    bool warned;
  } rows[] = {
      {"readable by all", LoginSettings(), 0644, true},
      {"readable by the group", LoginSettings(), 0640, true},
      {"the owner's only", LoginSettings(), 0600, false},
      {"no secrets in it", "NetworkLoginEnabled=1\n", 0644, false},
      {"only the password, readable by the group",
       "NetworkLoginEnabled=1\nNetworkPassword=" + StoredForm(kPassword) + "\n", 0640, true},
      {"only the identity, readable by all",
       "NetworkLoginEnabled=1\nNetworkUserId=" + StoredForm(kIdentity) + "\n", 0644, true},
  };
  for (const Row& row : rows) {
    std::ofstream(file, std::ios::trunc) << row.text;
    ::chmod(file.c_str(), row.mode);
    auto settings = cfg::Settings::ReadFile(file.string());
    ASSERT_TRUE(settings);
    cfg::SetCurrent(*settings);
    trace.text.clear();
    EXPECT_EQ(RunWith(&*settings, {}), -108) << row.name;
    EXPECT_EQ(trace.Has(warning), row.warned) << row.name << "\n" << trace.text;
    EXPECT_FALSE(HoldsSecret(trace.text, StoredForm(kIdentity))) << row.name;
    EXPECT_FALSE(HoldsSecret(trace.text, kIdentity)) << row.name;
    pty.Receive(50);
  }
}

TEST(PadLoginScramble, TwiceGivesTheTextBackAndTheStoredFormSurvivesTheSettingsFile) {
  struct Row {
    const char* name;
    std::string clear;
  } rows[] = {
      {"identity", "QX7ZM2PA"},
      {"a character equal to its key character", kIdentity},
      {"the first character equal to the key's", "kX7ZM2PA"},
      {"scrambles to a line feed", "aX7ZM2PA"},  // 'a' ^ 'k' is 0x0A
      {"longer than the key", "ABCDEFGHIJKLMNOPQRSTU"},
      {"blanks and signs", " !~#$ %"},
      {"empty", ""},
  };
  cfg::Settings settings = cfg::Settings::Parse(std::string("NetworkScramblingKey=") + kKey);
  PadLoginScript script(nullptr, &settings);
  for (const Row& row : rows) {
    std::string text = row.clear;
    script.Scramble(text);
    EXPECT_EQ(text.size(), row.clear.size()) << row.name;
    if (!row.clear.empty()) {
      EXPECT_NE(text, row.clear) << row.name;
    }
    // The stored form goes through a settings file and back whole.
    const auto stored = cfg::Settings::Parse("NetworkUserId=" + StoredForm(row.clear));
    const auto bytes = cfg::FromHex(stored.Get("NetworkUserId"));
    ASSERT_TRUE(bytes) << row.name;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text) << row.name;
    script.Scramble(text);
    EXPECT_EQ(text, row.clear) << row.name;
  }
  std::string zero = kIdentity;
  script.Scramble(zero);
  EXPECT_EQ(zero[3], '\0') << "the case the whole-length scrambler is for";
  std::string lineFeed = "aX";
  script.Scramble(lineFeed);
  EXPECT_EQ(lineFeed[0], '\n');
}
