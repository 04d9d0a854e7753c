// The cancel choices as the sheet and the intro dialog raise them, answered
// through the dialog's buttons: what each choice leaves in the reminder
// store and in the start-up folder, the intervals of both callers, the
// silent failures of the installation, and the autostart entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/files/Folders.h"
#include "platform/ui/Ui.h"
#include "resources/Resources.h"
#include "store/ReminderStore.h"
#include "store/ResourceFileWriter.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"
#include "wizard/CancelRegistration.h"

using namespace velko::wizard;

using namespace velko::store;

using namespace velko::formats;

namespace fs = std::filesystem;
using velko::test::Answer;
using velko::test::DialogAnswerer;

namespace {

constexpr int kDialog = CancelRegistrationDialog::kTemplateId;
// Given to Choose in place of a button number; the tests expect it to end in the same result as
// button 2.
constexpr int kEscape = 0;

std::vector<ReminderRecord> StoredReminders() {
  auto value = ReminderStore::DefaultProfile().ReadBinary("RegReminders", "Schedules");
  if (!value) return {};
  return ReadReminderValue(value->data(), value->size()).records;
}
std::optional<std::vector<std::uint8_t>> StoredBytes() {
  return ReminderStore::DefaultProfile().ReadBinary("RegReminders", "Schedules");
}

// A file that cannot be opened reads as empty, so a comparison of two files needs one of them
// known to have content.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Compares program files without printing their bytes.
testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
  if (a == b) return testing::AssertionSuccess();
  // Ends at the first differing byte, or at the shorter size when one is the beginning of the
  // other: "abc" against "abcd" reports byte 3.
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return testing::AssertionFailure()
         << "sizes " << a.size() << " and " << b.size() << ", first difference at byte " << at;
}

// Asked anew at each use, so that it follows the home directory of the running test.
fs::path Installed() {
  return fs::path(velko::shell::AutostartFolder()) / "Wrenhollow Scheduler.exe";
}
fs::path Entry() {
  return fs::path(velko::shell::AutostartFolder()) / "Wrenhollow Scheduler.desktop";
}

// The two places that raise the dialog. Each returns what its caller sees.
struct Caller {
  // Lets one test body run through both places. They differ in their results, so each carries the
  // two numbers that its caller uses.
  const char* name;
  std::string code;  // expected reminder key
  std::string productName;
  std::function<int()> run;
  int stayResult;   // "Register Now"
  int leaveResult;  // the two other choices
};

std::vector<Caller> Callers() {
  return {
      {"sheet", "KVRA", "Stonewarden Special Edition",
       [] {
         // The sheet passes its longer code, and the reminder is expected under the four
         // characters KVRA alone.
         return ConfirmCancelRegistration("KVRA-2000", "Stonewarden Special Edition", nullptr);
       },
       0, 1},
      {"intro dialog", "TRMZ", "Nightlamp",
       [] { return RunCancelRegistration(nullptr, "TRMZ", "Nightlamp", kTwoWeeksMinutes); }, 1, 2},
  };
}

class CancelTest : public velko::test::HomeTest {
 protected:
  // The dialogs are Qt widgets, which need the application object before the first of them is
  // created.
  void SetUp() override { velko::ui::EnsureApplication(); }
  void TearDown() override {
    // A dialog left open would stay for the next test in this process, so the test that caused it
    // fails here.
    EXPECT_EQ(velko::ui::VisibleTopLevelWindows(), 0) << "a window was left open";
  }
  // Runs `caller` and answers the dialog with `button`.
  int Choose(const Caller& caller, int button, std::function<void(velko::ui::Dialog&)> look = {}) {
    // Must exist before the caller runs: run does not return until the modal dialog is answered.
    // The optional look receives the dialog while it is still open.
    DialogAnswerer answerer({{kDialog, button, std::move(look)}});
    const int result = caller.run();
    // Without this check a caller that returned the right number without asking the user would
    // pass.
    EXPECT_TRUE(answerer.Done()) << "dialog 2100 was not shown";
    // Fails the test if another dialog came up that no answer was planned for.
    EXPECT_EQ(answerer.unexpected, 0);
    return result;
  }
};

TEST_F(CancelTest, StayingOrNeverRegisteringWritesNothing) {
  for (const Caller& caller : Callers()) {
    for (int button : {1, 2, kEscape}) {
      SCOPED_TRACE(std::string(caller.name) + " button " + std::to_string(button));
      const int result = Choose(caller, button);
      // Button 1 stays with the registration. Button 2 and Escape both leave it.
      EXPECT_EQ(result, button == 1 ? caller.stayResult : caller.leaveResult);
      // Asks for no value at all, which is stricter than an empty list of records: even writing an
      // empty list would fail.
      EXPECT_FALSE(StoredBytes().has_value()) << "no reminder value";
      EXPECT_FALSE(fs::exists(Installed()));
      EXPECT_FALSE(fs::exists(Entry()));
    }
  }
}

TEST_F(CancelTest, NeverRegisterLeavesAnEarlierReminderAsItIs) {
  const Caller intro = Callers()[1];
  // Sets up a real reminder first; without it there would be nothing that the later choices could
  // damage.
  ASSERT_EQ(Choose(intro, CancelRegistrationDialog::kRemindInTwoWeeks), 2);
  const auto before = StoredBytes();
  const std::string program = ReadAll(Installed());
  // The sheet has another code than the stored reminder and the intro dialog has the same one, so
  // both a foreign record and an own one are shown to survive.
  for (const Caller& caller : Callers()) {
    SCOPED_TRACE(caller.name);
    EXPECT_EQ(Choose(caller, CancelRegistrationDialog::kNeverRegister), caller.leaveResult);
    EXPECT_EQ(StoredBytes(), before);
    EXPECT_TRUE(SameBytes(ReadAll(Installed()), program));
  }
}

TEST_F(CancelTest, RemindMeInTwoWeeksStoresTheReminderAndInstallsTheProgram) {
  const auto embedded = velko::res::Load(QStringLiteral("PROGRAM/SCHEDULER"));
  ASSERT_TRUE(embedded.has_value());
  const std::string built = ReadAll(VELKO_SCHEDULER_PROGRAM);
  ASSERT_FALSE(built.empty());
  EXPECT_TRUE(SameBytes(
      std::string(embedded->constData(), static_cast<std::size_t>(embedded->size())), built))
      << "the embedded resource is the built reminder program";

  for (const Caller& caller : Callers()) {
    SCOPED_TRACE(caller.name);
    fs::remove_all(velko::shell::AutostartFolder());
    ReminderStore::DefaultProfile().WriteBinary("RegReminders", "Schedules", {});
    const std::int32_t before = ReminderRecord::Now();
    EXPECT_EQ(Choose(caller, CancelRegistrationDialog::kRemindInTwoWeeks), caller.leaveResult);
    const std::int32_t after = ReminderRecord::Now();

    const auto stored = StoredReminders();
    ASSERT_EQ(stored.size(), 1u);
    const ReminderRecord& r = stored[0];
    EXPECT_EQ(r.Code(), caller.code);
    EXPECT_EQ(r.Name(), caller.productName);
    EXPECT_EQ(r.Command(), velko::shell::ProgramPath());
    EXPECT_EQ(r.intervalSeconds, 1209600);
    EXPECT_EQ(r.dueTime, r.createdTime + 1209600);
    EXPECT_GE(r.createdTime, before);
    EXPECT_LE(r.createdTime, after);

    EXPECT_TRUE(SameBytes(ReadAll(Installed()), built)) << "byte for byte";
    struct stat st {};
    ASSERT_EQ(stat(Installed().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    const std::string entry = ReadAll(Entry());
    EXPECT_NE(entry.find("Exec=\"" + Installed().string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << entry;
  }
}

TEST_F(CancelTest, ASecondReminderOfTheSameCodeReplacesTheFirst) {
  const Caller intro = Callers()[1];
  const Caller sheet = Callers()[0];
  ASSERT_EQ(Choose(intro, CancelRegistrationDialog::kRemindInTwoWeeks), 2);
  ASSERT_EQ(Choose(sheet, CancelRegistrationDialog::kRemindInTwoWeeks), 1);
  // The installed program is rewritten, even when someone damaged it.
  { std::ofstream(Installed(), std::ios::trunc) << "damaged"; }
  ASSERT_EQ(Choose(intro, CancelRegistrationDialog::kRemindInTwoWeeks), 2);
  std::vector<std::string> codes;
  for (const auto& r : StoredReminders()) codes.push_back(r.Code());
  EXPECT_EQ(codes, (std::vector<std::string>{"TRMZ", "KVRA"}));
  EXPECT_TRUE(SameBytes(ReadAll(Installed()), ReadAll(VELKO_SCHEDULER_PROGRAM)));
}

TEST_F(CancelTest, TestValuesShortenTheIntervalFromEitherCaller) {
  struct Case {
    const char* testVals;
    std::int32_t seconds;
  } cases[] = {{"0 0 5", 300}, {"0 0 1500", 90000}, {"0 0 0", 1209600}, {"55", 1209600}};
  for (const Case& c : cases) {
    for (const Caller& caller : Callers()) {
      SCOPED_TRACE(std::string(caller.name) + " with " + c.testVals);
      ASSERT_TRUE(
          ReminderStore::DefaultProfile().WriteText("RegReminders", "TestVals", c.testVals));
      ASSERT_EQ(Choose(caller, CancelRegistrationDialog::kRemindInTwoWeeks), caller.leaveResult);
      const ReminderRecord* found = nullptr;
      const auto stored = StoredReminders();
      for (const auto& r : stored) {
        if (r.Code() == caller.code) found = &r;
      }
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->intervalSeconds, c.seconds);
      EXPECT_EQ(found->dueTime, found->createdTime + c.seconds);
    }
  }
}

TEST_F(CancelTest, SheetTakesTheThirdTestNumberOnlyWithinOneTo999) {
  struct Case {
    const char* testVals;
    // The limits 1 and 999 are both accepted, and 1000, 0 and -5 fall back to the 20160 passed in.
    // So does text with fewer than three numbers or with something that is no number before the
    // third; extra blanks do no harm.
    std::int32_t minutes;
  } cases[] = {{"", 20160},         {"0 0 1", 1},     {"0 0 999", 999},
               {"0 0 1000", 20160}, {"0 0 0", 20160}, {"1 2 -5", 20160},
               {"0 0", 20160},      {"x 0 5", 20160}, {"  0   0   7", 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(SheetReminderInterval(c.testVals, 20160), c.minutes) << '"' << c.testVals << '"';
  }
}

TEST_F(CancelTest, AProgramPathThatDoesNotFitIsNotCut) {
  // 128 is the last length that fits. One character more gives an empty command and not the first
  // 128, since a cut path would name a different program or none.
  const std::string fits(128, 'p');  // read back whole, without a terminator
  EXPECT_EQ(ReminderCommand("/opt/Lumbervale/Velko"), "/opt/Lumbervale/Velko");
  EXPECT_EQ(ReminderCommand(fits), fits);
  EXPECT_EQ(ReminderCommand(fits + "q"), "");
  EXPECT_EQ(ReminderCommand(std::string(300, 'p')), "");
}

TEST_F(CancelTest, DialogShowsTheQuestionInTheEnlargedFont) {
  const Caller intro = Callers()[1];
  std::string caption, question;
  std::vector<std::string> buttons;
  QFont font, plain;
  // Starts as true, so the check for a missing close box cannot pass if the dialog was never
  // looked at.
  bool closeBox = true, rawBitmapName = false;
  // Copies what it needs into the variables outside, because the dialog is gone when Choose
  // returns. Button 1 then closes it without setting a reminder.
  Choose(intro, 1, [&](velko::ui::Dialog& d) {
    caption = d.GetWindowText();
    for (int id : {1, 2, 4}) buttons.push_back(d.GetDlgItem(id).Text());
    question = d.GetDlgItem(CancelRegistrationDialog::kMessageText).Text();
    font = d.GetDlgItem(CancelRegistrationDialog::kMessageText).Font();
    plain = d.GetDlgItem(1).Font();
    QWidget* w = d.GetWindow().widget();
    closeBox = w->windowFlags().testFlag(Qt::WindowCloseButtonHint);
    // Looks at visible labels only: the static with the raw name still exists in the dialog,
    // hidden behind its picture.
    for (auto* l : w->findChildren<QLabel*>()) {
      if (l->isVisible() && l->text() == "BMP_REG256") rawBitmapName = true;
    }
  });
  EXPECT_EQ(caption, "Cancel Registration?");
  EXPECT_EQ(buttons,
            (std::vector<std::string>{"Register Now", "Never Register", "Remind Me in Two Weeks"}));
  EXPECT_EQ(
      question,
      "Are you sure you want to cancel the registration process?  By registering now you will "
      "receive Lumbervale's preferred customer pricing and the latest product and company "
      "information. ");
  // 12 * 96 / 72 is 16 pixels.
  EXPECT_EQ(font.pixelSize(), 16) << "12 points at 96 dpi";
  EXPECT_EQ(font.weight(), 600);
  // The message differs from the button text in size and weight but keeps the dialog's typeface.
  EXPECT_EQ(font.family(), plain.family());
  EXPECT_FALSE(closeBox);
  EXPECT_FALSE(rawBitmapName) << "the picture replaces its static";
}

TEST_F(CancelTest, LongProductNameFitsTheDialogAndTheRecordKeeps32Bytes) {
  const std::string name(300, 'N');
  CancelRegistrationDialog dialog(nullptr, kDialog, "KVRA", name, 20160);
  EXPECT_EQ(dialog.ProductName(), name.substr(0, 255));
  EXPECT_EQ(dialog.ProductCode(), "KVRA");
  DialogAnswerer answerer({{kDialog, CancelRegistrationDialog::kRemindInTwoWeeks}});
  EXPECT_EQ(dialog.DoModal(), 2);
  ASSERT_EQ(StoredReminders().size(), 1u);
  EXPECT_EQ(StoredReminders()[0].Name(), std::string(32, 'N'));
}

// --- A reminder that cannot be set -------------------------------------------

TEST_F(CancelTest, AReminderThatCannotBeSetIsRefusedWithAMessageAndNothingInstalled) {
  const std::string storePath = ReminderStore::DefaultProfile().FilePath();
  struct Case {
    const char* name;
    std::string wizardPath;  // the program the reminder would start
    std::function<void()> spoil;
    std::string message;
  } cases[] = {
      {"wizard path longer than the record", "/" + std::string(200, 'p'), [] {},
       "No reminder was set: the full path of this program is unknown or longer than 128 "
       "characters, so a reminder could not start it again. Please register now, or start the "
       "registration yourself later."},
      {"wizard path unknown", "", [] {},
       "No reminder was set: the full path of this program is unknown or longer than 128 "
       "characters, so a reminder could not start it again. Please register now, or start the "
       "registration yourself later."},
      {"store cannot be written", "/opt/Lumbervale/Velko",
       [&] {
         // Read-only, as a user may mark it; the store leaves it alone.
         ASSERT_TRUE(ReminderStore::DefaultProfile().WriteText("RegReminders", "TestVals", ""));
         fs::permissions(storePath, fs::perms::owner_read);
       },
       "No reminder was set: the reminders could not be saved in \"" + storePath +
           "\". Please register now, or start the registration yourself later."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(velko::shell::AutostartFolder());
    c.spoil();
    CancelRegistrationDialog dialog(nullptr, kDialog, "KVRA", "Stonewarden Special Edition",
                                    kTwoWeeksMinutes);
    dialog.SetWizardPath(c.wizardPath);
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    DialogAnswerer answerer({{kDialog, CancelRegistrationDialog::kRemindInTwoWeeks}});
    EXPECT_EQ(dialog.DoModal(), 2) << "the user still leaves";
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, c.message);
    EXPECT_EQ(boxes.seen[0].type & velko::ui::MB_ICONMASK, velko::ui::MB_ICONEXCLAMATION);
    EXPECT_TRUE(StoredReminders().empty()) << "no reminder stored";
    EXPECT_FALSE(fs::exists(Installed())) << "no reminder program";
    EXPECT_FALSE(fs::exists(Entry())) << "no autostart entry";
  }
}

// --- Silent failures of the installation -------------------------------------

TEST_F(CancelTest, InstallationFailuresStaySilentAndTheReminderStays) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"start-up folder is not a folder",
       [] {
         const std::string folder = velko::shell::AutostartFolder();  // creates it
         fs::remove_all(folder);
         std::ofstream(folder) << "a file";
       }},
      {"program file cannot be written",
       [] {
         fs::remove_all(velko::shell::AutostartFolder());
         fs::create_directories(Installed());  // a folder in the file's place
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReminderStore::DefaultProfile().WriteBinary("RegReminders", "Schedules", {});
    c.spoil();
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    EXPECT_EQ(Choose(Callers()[1], CancelRegistrationDialog::kRemindInTwoWeeks), 2);
    EXPECT_TRUE(boxes.seen.empty()) << "no message";
    EXPECT_EQ(StoredReminders().size(), 1u);
    const fs::path folder = fs::path(getenv("XDG_CONFIG_HOME")) / "autostart";
    EXPECT_FALSE(fs::is_regular_file(folder / "Wrenhollow Scheduler.exe"));
    EXPECT_FALSE(fs::exists(folder / "Wrenhollow Scheduler.desktop"));
    fs::remove_all(folder);
  }
}

TEST_F(CancelTest, ResourceFileWriterResults) {
  const fs::path folder = velko::shell::AutostartFolder();
  struct Case {
    const char* name;
    std::string type, resource;
    bool setTarget;
    int setResult, writeResult;
    bool written;
  } cases[] = {
      {"the reminder program", "PROGRAM", "SCHEDULER", true, 0, 0, true},
      {"missing resource", "PROGRAM", "NOSUCH", true, 0, 1, false},
      {"empty type", "", "SCHEDULER", true, 0, 1, false},
      {"empty name", "PROGRAM", "", true, 0, 1, false},
      {"no target", "PROGRAM", "SCHEDULER", false, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder / "out.bin");
    ResourceFileWriter writer(c.type, c.resource);
    if (c.setTarget) {
      EXPECT_EQ(writer.SetTarget(ResourceFileWriter::kStartupFolder, "out.bin"), c.setResult);
      EXPECT_EQ(writer.Target(), (folder / "out.bin").string());
    }
    EXPECT_EQ(writer.WriteToFile(), c.writeResult);
    EXPECT_EQ(writer.Written(), c.written);
    EXPECT_EQ(fs::exists(folder / "out.bin"), c.written);
    EXPECT_EQ(writer.Failure().empty(), c.written) << writer.Failure();
  }
  ResourceFileWriter unknown("PROGRAM", "SCHEDULER");
  EXPECT_EQ(unknown.SetTarget(12345, "out.bin"), 1) << "unknown folder";
  EXPECT_EQ(unknown.Target(), "");
  EXPECT_EQ(unknown.WriteToFile(), 1);
  EXPECT_EQ(unknown.Failure(), "the folder is not known");
}

TEST_F(CancelTest, AutostartEntryQuotesTheProgramPath) {
  struct Case {
    // The expected text shows two layers of escaping. A dollar sign gets a backslash for the
    // quoted argument, and that backslash is doubled for the entry's string value, giving two
    // before the sign. A single backslash becomes four in this way. A percent sign is doubled,
    // since one alone begins a field code. A tab turns into a backslash and the letter t.
    std::string path, exec;
  } cases[] = {
      {"/home/ann/.config/autostart/Wrenhollow Scheduler.exe",
       R"("/home/ann/.config/autostart/Wrenhollow Scheduler.exe")"},
      {"/plain/path", R"("/plain/path")"},
      {"/a$b/`c`/d\"e", R"("/a\\$b/\\`c\\`/d\\"e")"},
      {"/back\\slash", R"("/back\\\\slash")"},
      {"/100%/x", R"("/100%%/x")"},
      {"/tab\there", R"("/tab\there")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DesktopEntryExec(c.path), c.exec) << c.path;
  }
}

// --- An installed kit -------------------------------------------------------------

// The buyer's part of the build as `cmake --install` puts it below a
// prefix of its own, in /tmp (the case's own folder is too deep for the
// 128 bytes of a reminder's command); the prefix, or "" when the install
// failed.
std::string InstallBuyersPart() {
  char folder[] = "/tmp/velko-kit-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return {};
  const fs::path prefix = fs::path(folder) / "installed kit";
  const velko::test::ToolRun run = velko::test::RunTool(
      VELKO_CMAKE,
      {"--install", VELKO_BUILD_DIR, "--prefix", prefix.string(), "--component", "buyer"},
      {.limitMs = 60000, .errToOut = true});
  EXPECT_EQ(run.status, 0) << run.out;
  if (run.status == 0) return prefix.string();
  fs::remove_all(folder);
  return {};
}

// Run from its installed place, the wizard's log-on entry starts the
// installed reminder program and no copy is written (a copy an earlier run
// from a build left goes); the entry is one desktop-file-validate accepts.
// Run from the build, it writes the copy as before.
TEST_F(CancelTest, AnInstalledWizardStartsTheInstalledReminderProgramAtLogOn) {
  const std::string prefix = InstallBuyersPart();
  ASSERT_FALSE(prefix.empty());
  // The installed kit goes however the case ends.
  struct Remove {
    fs::path folder;
    ~Remove() { fs::remove_all(folder); }
  } remove{fs::path(prefix).parent_path()};
  const fs::path wizard = fs::path(prefix) / "bin" / "Velko";
  ASSERT_TRUE(fs::exists(wizard));
  const std::string scheduler = InstalledScheduler(wizard.string());
  ASSERT_FALSE(scheduler.empty()) << "no installed reminder program beside " << wizard;
  EXPECT_EQ(scheduler, (fs::path(prefix) / "bin" / VELKO_SCHEDULER_FROM_BIN).string());
  EXPECT_EQ(fs::canonical(scheduler),
            fs::canonical(fs::path(prefix) / VELKO_INSTALL_LIBEXECDIR / "VelkoScheduler"));
  EXPECT_TRUE(SameBytes(ReadAll(scheduler).substr(0, 4), std::string("\x7f"
                                                                     "ELF")));
  EXPECT_EQ(InstalledScheduler(VELKO_WIZARD_PROGRAM), "") << "the build tree is no installed kit";
  EXPECT_EQ(InstalledScheduler("Velko"), "");

  fs::create_directories(velko::shell::AutostartFolder());
  std::ofstream(Installed()) << "an old copy";
  {
    CancelRegistrationDialog dialog(nullptr, kDialog, "KVRA", "Stonewarden Special Edition",
                                    kTwoWeeksMinutes);
    dialog.SetWizardPath(wizard.string());
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    DialogAnswerer answerer({{kDialog, CancelRegistrationDialog::kRemindInTwoWeeks}});
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text;
  }
  ASSERT_EQ(StoredReminders().size(), 1u);
  EXPECT_EQ(StoredReminders()[0].Command(), wizard.string());
  EXPECT_FALSE(fs::exists(Installed())) << "no copy in the start-up folder";
  const std::string entry = ReadAll(Entry());
  EXPECT_NE(entry.find("\nExec=" + DesktopEntryExec(scheduler) + "\n"), std::string::npos) << entry;
  const velko::test::ToolRun valid = velko::test::RunTool("/usr/bin/desktop-file-validate",
                                                          {Entry().string()}, {.errToOut = true});
  EXPECT_TRUE(valid.started) << "desktop-file-validate (desktop-file-utils) is missing";
  EXPECT_EQ(valid.status, 0) << valid.out;
  EXPECT_EQ(valid.out, "");

  // From the build tree: the copy, as the reminder program was installed
  // before.
  fs::remove_all(velko::shell::AutostartFolder());
  ASSERT_EQ(Choose(Callers()[1], CancelRegistrationDialog::kRemindInTwoWeeks), 2);
  EXPECT_TRUE(fs::is_regular_file(Installed()));
  EXPECT_NE(ReadAll(Entry()).find("\nExec=" + DesktopEntryExec(Installed().string()) + "\n"),
            std::string::npos);
}

// --- The installed program runs ------------------------------------------------

TEST_F(CancelTest, InstalledProgramRunsAndEndsWhenNothingIsDue) {
  ASSERT_EQ(Choose(Callers()[1], CancelRegistrationDialog::kRemindInTwoWeeks), 2);
  const auto before = StoredBytes();
  const velko::test::ToolRun run =
      velko::test::RunTool(Installed().string(), {}, {.limitMs = 10000});
  ASSERT_TRUE(run.started) << run.err;
  ASSERT_NE(run.status, -2) << "the installed reminder program did not end by itself";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(StoredBytes(), before) << "a reminder two weeks away is left alone";
}

}  // namespace
