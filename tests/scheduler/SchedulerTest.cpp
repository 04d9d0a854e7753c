// The reminder program: passes over due and not-due reminders, the
// reminder dialog as the user sees and answers it, starting the wizard by
// its stored path, the test mode, and the program itself ending at once
// when nothing is due.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/ui/Ui.h"
#include "scheduler/ReminderDialog.h"
#include "scheduler/SchedulerApp.h"
#include "store/ReminderStore.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"
#include "tests/support/WithoutHome.h"

using namespace velko::scheduler;

using namespace velko::store;

using namespace velko::formats;

namespace fs = std::filesystem;
using velko::test::Answer;
using velko::test::DialogAnswerer;

namespace {

// The instant the fixture's FakeClock starts at. Due times in the pass tests are given relative to
// it, so kNow - 1 is one second overdue.
constexpr std::int32_t kNow = 1700000000;
// In minutes, the unit Build takes: 14 * 24 * 60 = 20160.
constexpr std::int32_t kTwoWeeks = 20160;

// Works back from the wanted due time: Build gets the moment one interval earlier, so that adding
// the interval lands on dueTime. For two weeks that moment is 20160 * 60 = 1209600 seconds before.
// An empty command becomes "/opt/" plus the code, so a record with a truly empty command cannot be
// made here.
ReminderRecord Record(const std::string& code, std::int32_t dueTime,
                      std::int32_t minutes = kTwoWeeks, const std::string& command = {}) {
  ReminderRecord r;
  r.Build(code, "Product " + code, command.empty() ? "/opt/" + code : command, minutes,
          dueTime - minutes * 60);
  return r;
}

// A failed ASSERT in a helper only leaves the helper; the calling test goes on, though it is
// marked as failed.
void StoreRecords(const std::vector<ReminderRecord>& records) {
  ASSERT_TRUE(ReminderStore::DefaultProfile().WriteBinary("RegReminders", "Schedules",
                                                          WriteReminderValue(records)));
}

std::vector<ReminderRecord> StoredReminders() {
  auto value = ReminderStore::DefaultProfile().ReadBinary("RegReminders", "Schedules");
  if (!value) return {};
  return ReadReminderValue(value->data(), value->size()).records;
}

// Keeps "no value" (nullopt) apart from "a value of no bytes", which is what retiring the only
// record has to leave.
std::optional<std::vector<std::uint8_t>> StoredBytes() {
  return ReminderStore::DefaultProfile().ReadBinary("RegReminders", "Schedules");
}

// The stored file as last written: every write replaces it by a new file,
// so its inode tells whether anything was written.
ino_t StoreFile() {
  // Without a file the result is 0, so two calls with no write between them still compare equal.
  struct stat st {};
  if (stat(ReminderStore::DefaultProfile().FilePath().c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// The text is read by SchedulerApp; tests that build a ReminderPass directly don't depend on it.
void SetTestValues(const std::string& text) {
  ASSERT_TRUE(ReminderStore::DefaultProfile().WriteText("RegReminders", "TestVals", text));
}

class SchedulerTest : public velko::test::HomeTest {
 protected:
  // Qt widgets can't be made before a QApplication exists, and the dialog tests make them.
  void SetUp() override { velko::ui::EnsureApplication(); }
  void TearDown() override {
    // Checked after each test, so a window left open is reported by the test that left it and not
    // by a later one.
    EXPECT_EQ(velko::ui::VisibleTopLevelWindows(), 0) << "a window was left open";
  }
  // GoogleTest makes a new fixture object for each test, so the clock is back at kNow every time.
  velko::test::FakeClock clock{kNow};
};

// --- Passes --------------------------------------------------------------

struct PassCase {
  const char* name;
  std::vector<ReminderRecord> records;
  std::vector<int> answers;  // 1 register, 0 later, one per dialog expected
  std::vector<std::string> asked;
  // Commands as handed to the launcher, not codes.
  std::vector<std::string> launched;
  std::vector<std::string> storedCodes;  // afterwards
  // Runs parallel to storedCodes: the count at an index belongs to the code at the same index.
  std::vector<int> remindCounts;
  bool written;  // whether the value was written at all
};

TEST_F(SchedulerTest, PassAsksAboutDueRecordsAndAppliesTheAnswerToTheirCode) {
  const std::vector<PassCase> cases = {
      {"two due codes: two dialogs in stored order",
       {Record("AAAA", kNow - 1), Record("BBBB", kNow - 100)},
       {1, 0},
       {"AAAA", "BBBB"},
       {"/opt/AAAA"},
       {"BBBB"},
       {1},
       true},
      {"one code twice: one dialog, the answer covers both",
       {Record("AAAA", kNow - 5), Record("BBBB", kNow + 50), Record("AAAA", kNow - 9)},
       {0},
       {"AAAA"},
       {},
       {"AAAA", "BBBB", "AAAA"},
       {1, 0, 1},
       true},
      {"register on a code held twice retires both",
       {Record("AAAA", kNow - 5), Record("BBBB", kNow + 50), Record("AAAA", kNow + 9)},
       {1},
       {"AAAA"},
       {"/opt/AAAA"},
       {"BBBB"},
       {0},
       true},
      {"due at this very second: not yet",
       {Record("AAAA", kNow)},
       {},
       {},
       {},
       {"AAAA"},
       {0},
       false},
      {"never due (due time 0)",
       {[] {
         auto r = Record("AAAA", kNow - 10);
         r.dueTime = 0;
         return r;
       }()},
       {},
       {},
       {},
       {"AAAA"},
       {0},
       false},
      {"not due and due of two codes",
       {Record("AAAA", kNow + 3600), Record("BBBB", kNow - 3600)},
       {1},
       {"BBBB"},
       {"/opt/BBBB"},
       {"AAAA"},
       {0},
       true},
      {"the only record retired: empty value",
       {Record("AAAA", kNow - 1)},
       {1},
       {"AAAA"},
       {"/opt/AAAA"},
       {},
       {},
       true},
      {"no reminders at all", {}, {}, {}, {}, {}, {}, false},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReminderStore::DefaultProfile().WriteBinary("RegReminders", "Schedules", {});
    StoreRecords(c.records);
    const ino_t before = StoreFile();
    std::vector<std::string> asked, launched;
    std::size_t next = 0;
    ReminderPass pass(
        [&](int, const ReminderRecord& r, int) {
          asked.push_back(r.Code());
          return next < c.answers.size() ? c.answers[next++] : 0;
        },
        clock, [&](const ReminderRecord& r) { launched.push_back(r.Command()); });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(launched, c.launched);
    std::vector<std::string> codes;
    std::vector<int> counts;
    for (const auto& r : StoredReminders()) {
      codes.push_back(r.Code());
      counts.push_back(r.remindCount);
      if (r.remindCount == 1) {
        EXPECT_EQ(r.dueTime, kNow + r.intervalSeconds) << "moved on";
      }
    }
    EXPECT_EQ(codes, c.storedCodes);
    EXPECT_EQ(counts, c.remindCounts);
    const auto after = StoredBytes();
    if (c.written) {
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(after->size(), c.storedCodes.size() * 220u);
    } else {
      EXPECT_EQ(StoreFile(), before) << "nothing written";
    }
  }
}

TEST_F(SchedulerTest, RemindLaterOnTwoWeeksMovesItFourteenDaysFromNow) {
  StoreRecords({Record("KVRA", kNow - 1)});
  ReminderPass pass([](int, const ReminderRecord&, int) { return 0; }, clock);
  const auto stored = StoredReminders();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].intervalSeconds, 1209600);
  EXPECT_EQ(stored[0].dueTime, kNow + 1209600);
  EXPECT_EQ(stored[0].remindCount, 1);
}

TEST_F(SchedulerTest, WithoutACallbackEveryDueRecordIsRegistered) {
  StoreRecords({Record("AAAA", kNow - 1), Record("BBBB", kNow + 60), Record("CCCC", kNow - 1)});
  std::vector<std::string> launched;
  ReminderPass pass(nullptr, clock, [&](const ReminderRecord& r) { launched.push_back(r.Code()); });
  EXPECT_EQ(launched, (std::vector<std::string>{"AAAA", "CCCC"}));
  ASSERT_EQ(StoredReminders().size(), 1u);
  EXPECT_EQ(StoredReminders()[0].Code(), "BBBB");
}

TEST_F(SchedulerTest, WizardChangesMadeDuringThePassSurviveItsSave) {
  // The wizard adds a reminder of another code and replaces the one being
  // asked about while the dialog waits.
  StoreRecords({Record("AAAA", kNow - 1), Record("BBBB", kNow - 1)});
  ReminderPass pass(
      [&](int, const ReminderRecord& r, int) {
        if (r.Code() == "AAAA") {
          ReminderStore wizard;
          EXPECT_TRUE(wizard.AddReminder("CCCC", "Added meanwhile", "/opt/CCCC", kTwoWeeks));
          EXPECT_TRUE(wizard.AddReminder("BBBB", "Replaced meanwhile", "/opt/B2", kTwoWeeks));
        }
        return 1;
      },
      clock, [](const ReminderRecord&) {});
  std::vector<std::string> names;
  for (const auto& r : StoredReminders()) names.push_back(r.Code() + ":" + r.Name());
  EXPECT_EQ(names, (std::vector<std::string>{"BBBB:Replaced meanwhile", "CCCC:Added meanwhile"}));
}

// --- Starting the wizard ----------------------------------------------------

bool WaitForFile(const fs::path& path) {
  // The started program is a process of its own, so its file appears some time after the pass
  // returns. The loop looks every 10 ms and gives up after 500 rounds, about five seconds.
  for (int i = 0; i < 500 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(path);
}

TEST_F(SchedulerTest, RegisterNowStartsTheStoredProgramByItsWholePath) {
  // A stand-in wizard in a folder with blanks, writing a marker with its
  // arguments when it runs. The record holds 128 bytes of path, so the
  // folder is a short one.
  char tmpl[] = "/tmp/Program Files XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = fs::path(tmpl) / "Lumber vale";
  fs::create_directories(dir);
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{tmpl};
  const fs::path marker = dir / "started";
  const fs::path wizard = dir / "Velko wizard";
  {
    std::ofstream out(wizard);
    out << "#!/bin/sh\necho \"$#\" > \"" << marker.string() << ".tmp\"\nmv \"" << marker.string()
        << ".tmp\" \"" << marker.string() << "\"\n";
  }
  fs::permissions(wizard, fs::perms::owner_all);
  StoreRecords({Record("KVRA", kNow - 1, kTwoWeeks, wizard.string()),
                Record("GONE", kNow - 1, kTwoWeeks, (dir / "moved away").string())});
  ReminderPass pass([](int, const ReminderRecord&, int) { return 1; }, clock);
  ASSERT_TRUE(WaitForFile(marker)) << "the wizard was not started";
  std::ifstream in(marker);
  int argc = -1;
  in >> argc;
  EXPECT_EQ(argc, 0) << "started without arguments";
  EXPECT_TRUE(StoredReminders().empty()) << "both retired, also the one whose program is gone";
}

TEST_F(SchedulerTest, RegisterNowStartsNoCommandThatIsNotAFullPath) {
  // A program of the stored name lies in the folder the scheduler runs in.
  const fs::path work = fs::path(std::getenv("TMPDIR")) / "work";
  fs::create_directories(work);
  const fs::path marker = work / "started";
  {
    std::ofstream out(work / "evil.sh");
    out << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  }
  fs::permissions(work / "evil.sh", fs::perms::owner_all);
  for (const std::string command : {"evil.sh", "./evil.sh", ""}) {
    SCOPED_TRACE("command \"" + command + "\"");
    ReminderRecord r = Record("KVRA", kNow - 1);
    std::fill(std::begin(r.commandLine), std::end(r.commandLine), '\0');
    std::copy(command.begin(), command.end(), r.commandLine);
    StoreRecords({r});
    const fs::path before = fs::current_path();
    fs::current_path(work);
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    {
      ReminderPass pass([](int, const ReminderRecord&, int) { return 1; }, clock);
    }
    fs::current_path(before);
    // A started program would have left its marker well within this time.
    for (int i = 0; i < 50 && !fs::exists(marker); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(marker)) << "the program in the current folder ran";
    fs::remove(marker);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text,
              "The registration program could not be started: the reminder "
              "names it as \"" +
                  command +
                  "\", which is not a full path. Please start the "
                  "registration yourself.");
    EXPECT_TRUE(StoredReminders().empty()) << "retired, as a reminder whose wizard is gone";
  }
}

// --- The dialog ---------------------------------------------------------------

TEST_F(SchedulerTest, ReminderDialogShowsTheProductAndAnswersByButtonOrEscape) {
  const std::string name32 = "Stonewarden Special Edition 1234";  // 32 bytes, no terminator
  ASSERT_EQ(name32.size(), 32u);
  ReminderRecord r = Record("KVRA", kNow - 1);
  // Builds the record anew with a name that fills its field to the last byte, so the dialog has to
  // stop at 32 bytes without a terminator. The due time plays no part, as AskUser is called
  // directly.
  r.Build("KVRA", name32, "/opt/x", kTwoWeeks, kNow);
  struct Case {
    // 0 is none of the dialog's buttons: the row for leaving by Escape, which must count as
    // "later".
    int button;
    int expected;
  } cases[] = {{ReminderDialog::kRegisterNow, 1}, {ReminderDialog::kRemindLater, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // Filled while the dialog is up and compared only after AskUser returns.
    std::string shownName, caption, laterText, registerText;
    // Each flag starts at the opposite of what is expected below, so the checks fail if the
    // callback never runs.
    bool topmost = false, closeBox = true, icon = false;
    QSize picture;
    // darkest starts at white, the greatest lightness, so the first darker pixel replaces it.
    QColor corner, face, darkest(Qt::white);
    // Has to exist before AskUser is called, since that call doesn't return until the dialog has
    // been answered.
    DialogAnswerer answerer({{ReminderDialog::kTemplateId, c.button, [&](velko::ui::Dialog& d) {
                                shownName = d.GetDlgItem(ReminderDialog::kProductNameId).Text();
                                caption = d.GetWindowText();
                                registerText = d.GetDlgItem(1).Text();
                                laterText = d.GetDlgItem(2).Text();
                                QWidget* w = d.GetWindow().widget();
                                topmost = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                                closeBox = w->windowFlags().testFlag(Qt::WindowCloseButtonHint);
                                icon = !w->windowIcon().isNull();
                                face = w->palette().color(QPalette::Window);
                                for (auto* l : w->findChildren<QLabel*>()) {
                                  // Labels that carry only text have a null pixmap and are passed
                                  // over.
                                  if (l->pixmap().isNull()) continue;
                                  picture = l->pixmap().size();
                                  const QImage image = l->pixmap().toImage();
                                  corner = image.pixelColor(0, 0);
                                  // Looks for the text colour by lightness. Blended edge pixels
                                  // lie between text and background and so are lighter than the
                                  // full blue, whose lightness is (0 + 160) / 2 = 80.
                                  for (int y = 0; y < image.height(); ++y) {
                                    for (int x = 0; x < image.width(); ++x) {
                                      const QColor p = image.pixelColor(x, y);
                                      if (p.lightness() < darkest.lightness()) darkest = p;
                                    }
                                  }
                                }
                              }}});
    EXPECT_EQ(AskUser(0, r, 0), c.expected);
    EXPECT_TRUE(answerer.Done());
    EXPECT_EQ(answerer.unexpected, 0);
    EXPECT_EQ(shownName, name32);
    EXPECT_EQ(caption, "Reminder");
    EXPECT_EQ(registerText, "Register Now");
    EXPECT_EQ(laterText, "Remind Me Later");
    EXPECT_TRUE(topmost);
    EXPECT_FALSE(closeBox);
    EXPECT_TRUE(icon);
    EXPECT_EQ(picture, QSize(421, 116)) << "bitmap 129";
    // The text lies on the dialog's own colour, in the bitmap's blue.
    EXPECT_EQ(corner.rgb(), face.rgb());
    // Compared through rgb() because QColor's own comparison also takes in the colour model and
    // the alpha value.
    EXPECT_EQ(darkest.rgb(), QColor(0, 0, 160).rgb());
  }
}

// --- Test mode -----------------------------------------------------------------

struct ModeRun {
  int passes = 0;
  int asked = 0;
  // In milliseconds, one entry for each sleep asked of the clock.
  std::vector<std::int64_t> sleeps;
  int beeps = 0;
  std::vector<std::string> quitTexts;
};

// Runs the whole application on a fake clock and gathers what it did. Questions are answered by
// app.ask, so the one real dialog allowed is the closing announcement.
ModeRun RunApp() {
  ModeRun run;
  velko::ui::ScopedBeepHook beeps;
  SchedulerApp app;
  velko::test::FakeClock clock{kNow};
  // A sleep must leave the clock past the due time and not just on it: a record put off at kNow
  // for one minute is due at kNow + 60, and a pass at exactly that second would not ask about it.
  app.clock = &clock;
  // Sleeping moves the clock on by the pause and a little more.
  clock.onSleep = [&] { clock.Advance(1000); };
  // Answering "later" keeps the record in the store, so that further passes have something to ask
  // about.
  app.ask = [&](int, const ReminderRecord&, int) {
    ++run.asked;
    return 0;
  };
  // The announcement uses the reminder dialog's template, with its text in the product name field.
  DialogAnswerer answerer(
      {{ReminderDialog::kTemplateId, ReminderDialog::kRegisterNow, [&](velko::ui::Dialog& d) {
          run.quitTexts.push_back(d.GetDlgItem(ReminderDialog::kProductNameId).Text());
        }}});
  // False tells the framework that there is no message loop to run: all passes are over by the
  // time this returns.
  EXPECT_FALSE(app.InitInstance());
  run.sleeps = clock.sleeps;
  run.passes = app.PassesRun();
  run.beeps = beeps.count;
  // Done() is not checked, because runs without repeats rightly leave this script unused.
  EXPECT_EQ(answerer.unexpected, 0);
  return run;
}

TEST_F(SchedulerTest, TestValuesRepeatThePassAndAnnounceTheEnd) {
  // A one-minute reminder comes due again after each one-minute pause.
  StoreRecords({Record("KVRA", kNow - 1, 1)});
  SetTestValues("1 3 5");
  const ModeRun run = RunApp();
  EXPECT_EQ(run.passes, 3);
  EXPECT_EQ(run.asked, 3);
  EXPECT_EQ(run.sleeps, (std::vector<std::int64_t>{60000, 60000, 60000}));
  EXPECT_EQ(run.beeps, 3) << "before the second and third pass and at the end";
  EXPECT_EQ(run.quitTexts, (std::vector<std::string>{"Reminder Scheduler is quitting"}));
  ASSERT_EQ(StoredReminders().size(), 1u);
  EXPECT_EQ(StoredReminders()[0].remindCount, 3);
}

// A count of 0 or a missing count still gives one pass. A count of 1 with no pause is the same
// plain run, while the next test shows that a count of 1 with a pause does sleep.
TEST_F(SchedulerTest, WithoutRepeatsThereIsOnePassAndNoAnnouncement) {
  for (const char* values : {"0 0", "", "7", "0 1 5"}) {
    SCOPED_TRACE(values);
    // Stored anew in each round: the run before moved the due time to kNow + 60, but RunApp starts
    // its clock at kNow again.
    StoreRecords({Record("KVRA", kNow - 1, 1)});
    SetTestValues(values);
    const ModeRun run = RunApp();
    EXPECT_EQ(run.passes, 1);
    EXPECT_EQ(run.asked, 1);
    EXPECT_TRUE(run.sleeps.empty());
    EXPECT_EQ(run.beeps, 0);
    EXPECT_TRUE(run.quitTexts.empty());
    // Leave the unanswered announcement script behind: nothing to show.
    velko::ui::PumpMessages();
  }
}

// 1441 is one minute more than the 1440 of a day, and the cap is 1440 * 60000 = 86400000 ms. The
// 20-digit number doesn't fit in 64 bits, so it has to end at the cap as well and not wrap round
// to some small pause.
TEST_F(SchedulerTest, APauseBeyondADayWaitsADay) {
  for (const char* values : {"99999999999999999999 1", "1441 1"}) {
    SCOPED_TRACE(values);
    StoreRecords({Record("KVRA", kNow - 1, 1)});
    SetTestValues(values);
    const ModeRun run = RunApp();
    EXPECT_EQ(run.passes, 1);
    EXPECT_EQ(run.sleeps, (std::vector<std::int64_t>{86400000}));
  }
}

TEST_F(SchedulerTest, TestValuesMakeAtMostAHundredPasses) {
  // Not due for an hour, and with a pause of 0 the clock never moves, so the passes are counted
  // without a single question.
  StoreRecords({Record("KVRA", kNow + 3600)});
  SetTestValues("0 999999999999");
  const ModeRun run = RunApp();
  EXPECT_EQ(run.passes, 100);
  EXPECT_TRUE(run.sleeps.empty());
  EXPECT_EQ(run.beeps, 100) << "before each of the 99 further passes and at the end";
  EXPECT_EQ(run.quitTexts, (std::vector<std::string>{"Reminder Scheduler is quitting"}));
}

// --- The program ---------------------------------------------------------------

TEST_F(SchedulerTest, ProgramEndsAtOnceWhenNothingIsDue) {
  StoreRecords({Record("KVRA", ReminderRecord::Now() + 3600)});
  const ino_t before = StoreFile();
  const velko::test::ToolRun run =
      velko::test::RunTool(VELKO_SCHEDULER_PROGRAM, {}, {.limitMs = 10000});
  ASSERT_TRUE(run.started) << run.err;
  if (run.status == -2) FAIL() << "the program did not end by itself";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(StoreFile(), before) << "nothing written";
}

TEST_F(SchedulerTest, WithoutAHomeTheProgramRefusesWithAClearMessage) {
  // Only root can switch to another user.
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as a user without a home";
  // The outcome comes back as one string and is checked here, outside the lambda.
  const std::string seen = velko::test::WithoutHome(velko::test::kNobody, [] {
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    SchedulerApp app;
    app.ask = [](int, const ReminderRecord&, int) { return 0; };
    std::string out = app.InitInstance() ? "true" : "false";
    out += " passes " + std::to_string(app.PassesRun());
    // Each message box adds " | " and its text, so a refusal reads "false passes 0 | There is no
    // home folder ...".
    for (const auto& box : boxes.seen) out += " | " + box.text;
    return out;
  });
  EXPECT_THAT(seen, testing::StartsWith("false passes 0 | There is no home folder for this user, "
                                        "so the registration cannot keep its files."));
}

}  // namespace
