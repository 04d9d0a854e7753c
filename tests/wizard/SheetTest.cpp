// The registration wizard driven as a user drives it: typing into the
// question pages, Next, Back, Cancel and Finish, with the data file in the
// test's private data folder.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPalette>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "channels/CVuzozIrView.h"
#include "channels/EmailChannel.h"
#include "channels/ModemChannel.h"
#include "channels/PrintChannel.h"
#include "formats/DataFile.h"
#include "formats/PacketBuffer.h"
#include "pictures/CDibWnd.h"
#include "platform/files/Files.h"
#include "platform/print/Print.h"
#include "platform/settings/Settings.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Wizard.h"
#include "store/SavedDataFile.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/HomeTest.h"
#include "tests/support/LineTestApp.h"
#include "tests/support/MemorySink.h"
#include "tests/support/RecordingSendmail.h"
#include "tests/support/UiFixture.h"
#include "tests/support/WizardDriver.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/CancelRegistration.h"
#include "wizard/PageTemplates.h"
#include "wizard/ProductPropertySheet.h"
#include "wizard/RegPropPage.h"
#include "wizard/RegistrationChannel.h"

using namespace velko::channels;

using namespace velko::store;

using namespace velko::formats;

using namespace velko::ui;
using namespace velko::wizard;

namespace {

// Reads what has been collected, not what a control shows now. An empty result does not tell an
// empty answer from a field that was not collected, so the tests use Find where that matters.
std::string Value(CMyPropertySheet& sheet, const char* tag) {
  return sheet.GetFieldStore().GetValue(tag).Text();
}

using Wizard = velko::test::WizardDriver;

// CancelInProgress and PreselectPending are static members of the page classes and outlive a
// sheet, so page flags are reset before each test. The sheet is left to the tests because some
// have to prepare the data file or a flag before it is built.
class SheetTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    velko::test::ResetPageFlags();
  }
};

TEST_F(SheetTest, MovesThroughThePagesCollectingEachOne) {
  ScopedMessageBoxHook boxes(IDOK);
  ProductPropertySheet sheet;
  // Constructing the driver brings the sheet up on its first page. Whatever that page must start
  // from, such as saved values, a finishing mark or a preselected method, has to be set before
  // this line.
  Wizard wizard(sheet);
  EXPECT_EQ(sheet.WizardButtons(), PSWIZB_NEXT);
  EXPECT_EQ(sheet.GetActivePage()->TemplateId(), kContactPageId);
  // A drop-down list starts without a selection.
  EXPECT_EQ(wizard.Control(kCountryList).GetCurSel(), CB_ERR);

  wizard.FillContactPage();
  wizard.Next();
  ASSERT_EQ(wizard.Page(), 1);
  EXPECT_EQ(sheet.WizardButtons(), PSWIZB_BACK | PSWIZB_NEXT);
  EXPECT_EQ(Value(sheet, "FNAM"), "Ann");
  EXPECT_EQ(Value(sheet, "CTRY"), "CANADA");
  EXPECT_EQ(Value(sheet, "COMP"), "");
  ASSERT_NE(sheet.GetFieldStore().Find("COMP"), nullptr);  // empty answers are kept too
  EXPECT_EQ(sheet.SavedList().GetValue("LNAM").Text(), "Smith");

  wizard.Select(kPurchaseList, "Lumbervale");
  wizard.Control(kOsWindows95Check).Click();
  wizard.Select(kPcCountList, "50-99");
  wizard.Next();
  ASSERT_EQ(wizard.Page(), 2);
  EXPECT_EQ(Value(sheet, "POPR"), "Lumbervale");
  EXPECT_EQ(Value(sheet, "OSY1"), "0");
  EXPECT_EQ(Value(sheet, "OSY2"), "1");
  EXPECT_EQ(Value(sheet, "CEXP"), "");
  EXPECT_EQ(Value(sheet, "NPCS"), "50-99");

  EXPECT_EQ(wizard.Control(kContactYesButton).Check(), BST_UNCHECKED);
  EXPECT_EQ(wizard.Control(kContactNoButton).Check(), BST_UNCHECKED);
  wizard.Control(kContactNoButton).Click();
  wizard.Type(kCommentsEdit, "More themes");
  wizard.Type(kMagazineList, "Wired");
  wizard.Next();
  // A radio group is collected as the caption of the checked button, under the tag of the group,
  // while a check box on its own gave 1 or 0 on the page before.
  EXPECT_EQ(Value(sheet, "NEMA"), "No");
  EXPECT_EQ(Value(sheet, "CMNT"), "More themes");
  EXPECT_EQ(Value(sheet, "MAGS"), "Wired");
  // The "No" button shares its id with the PC count list; it is part of
  // the group only.
  EXPECT_EQ(Value(sheet, "NPCS"), "50-99");
  EXPECT_TRUE(boxes.seen.empty());

  ASSERT_NE(sheet.MethodPage(), nullptr);
  ASSERT_EQ(wizard.Page(), 3);
  EXPECT_EQ(sheet.WizardButtons(), PSWIZB_BACK | PSWIZB_FINISH);
  // The product's offer fields travel in the store; its identity in the
  // profile list and packet.
  EXPECT_EQ(Value(sheet, "PCOD"), "PRKD771");
  EXPECT_EQ(Value(sheet, "OEMM"), "Oxbrin");
  EXPECT_EQ(sheet.ProfileList().GetValue("PROD").Text(), "KVRA");
  ASSERT_NE(sheet.ProductInfoPacket(), nullptr);
  EXPECT_TRUE(sheet.ProductInfoPacket()->IsValidPacket(true));
}

TEST_F(SheetTest, TheCountryListKeepsItsOrder) {
  const std::vector<std::string>& countries = velko::wizard::CountryList();
  ASSERT_EQ(countries.size(), 211u);
  EXPECT_EQ(countries[0], "USA");
  EXPECT_EQ(countries[1], "CANADA");
  // Four entries sit right after another one, out of alphabetical order.
  const std::pair<const char*, const char*> misplaced[] = {
      {"GERMANY", "GERMAN FED REP"},
      {"MAURITANIA", "MARUITIUS"},
      {"UGANDA", "RUSSIA"},
      {"YEMEN ARAB REP", "BOSNIA-HERTZAGOVINA"}};
  for (auto [before, entry] : misplaced) {
    auto at = std::find(countries.begin(), countries.end(), entry);
    ASSERT_NE(at, countries.end()) << entry;
    EXPECT_EQ(*(at - 1), before) << entry;
  }
  EXPECT_EQ(countries.back(), "ZIMBABWE");
  for (const std::string& c : countries) {
    ASSERT_FALSE(c.empty());
    EXPECT_TRUE(c.front() != ' ' && c.back() != ' ' && c.back() != '\r') << c;
    EXPECT_LE(c.size(), 20u) << c;
    EXPECT_TRUE(std::none_of(c.begin(), c.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; }))
        << c;
  }
  // The page's list holds them in this order.
  ScopedMessageBoxHook boxes(IDOK);
  ProductPropertySheet sheet;
  Wizard wizard(sheet);
  Window list = wizard.Control(kCountryList);
  ASSERT_EQ(list.GetCount(), 211);
  for (int i = 0; i < 211; ++i) EXPECT_EQ(list.GetLBText(i), countries[static_cast<size_t>(i)]);
  EXPECT_TRUE(std::filesystem::exists(SavedDataFile::DefaultPath()));  // made at start
}

TEST_F(SheetTest, EmptyRequiredFieldStopsNextWithTheMessage) {
  struct Case {
    const char* tag;
    int id;
  };
  const Case cases[] = {{"FNAM", kFirstNameEdit}, {"LNAM", kLastNameEdit}, {"ADD1", kAddress1Edit},
                        {"CITY", kCityEdit},      {"STAT", kStateEdit},    {"ZIPC", kZipEdit},
                        {"CTRY", kCountryList},   {"PHON", kPhoneEdit}};
  // Every case gets a new sheet and message box hook, so the count of one message belongs to this
  // field alone. The page is filled completely first and a single field emptied, which leaves that
  // field as the only reason for the refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    ScopedMessageBoxHook boxes(IDOK);
    ProductPropertySheet sheet;
    Wizard wizard(sheet);
    wizard.FillContactPage();
    Window control = wizard.Control(c.id);
    if (control.ClassName() == "ComboBox") {
      control.SetCurSel(-1);
    } else {
      control.SetText("");
    }
    wizard.Next();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "The selected field must be filled in");
    EXPECT_EQ(boxes.seen[0].type & MB_TYPEMASK, MB_OK);
    EXPECT_EQ(boxes.seen[0].caption, ApplicationName());
    EXPECT_EQ(wizard.Page(), 0);
    EXPECT_TRUE(control.HasFocus());
    // Nothing of the refused collection reached the lists.
    EXPECT_EQ(sheet.GetFieldStore().Find("FNAM"), nullptr);
    EXPECT_EQ(sheet.SavedList().Find("PHON"), nullptr);
  }
}

TEST_F(SheetTest, FillingAListSelectsByPrefixOrLeavesItAlone) {
  struct Case {
    const char* name;
    int page;
    const char* tag;
    const char* value;
    int id;
    std::string shown;
  };
  // The search compares prefixes without regard to case, begins at the second entry and comes
  // round to the first at the end. So u finds UGANDA although USA stands at index 0, and usa still
  // finds it. Without a match a drop-down list stays unselected, while an editable list takes the
  // value as its text.
  const Case cases[] = {
      {"prefix in any case", 0, "CTRY", "united", kCountryList, "UNITED ARAB EMIRATES"},
      {"search starts at the second entry", 0, "CTRY", "u", kCountryList, "UGANDA"},
      {"the first entry is searched last", 0, "CTRY", "usa", kCountryList, "USA"},
      {"no entry matches", 0, "CTRY", "NARNIA", kCountryList, ""},
      {"an empty value picks nothing", 0, "CTRY", "", kCountryList, ""},
      {"editable list takes other text", 2, "MAGS", "Wired", kMagazineList, "Wired"},
      {"editable list selects a match", 2, "MAGS", "pc g", kMagazineList, "PC Gamer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedMessageBoxHook boxes(IDOK);
    ProductPropertySheet sheet;
    Wizard wizard(sheet);
    sheet.SetActivePage(c.page);
    FieldValue value(c.value);
    sheet.SetControlValue(c.tag, &value, 0, nullptr);
    EXPECT_EQ(wizard.Control(c.id).Text(), c.shown);
  }
}

TEST_F(SheetTest, BackNeedsNoRequiredFieldAndPagesRefillFromTheStore) {
  ScopedMessageBoxHook boxes(IDOK);
  ProductPropertySheet sheet;
  Wizard wizard(sheet);
  wizard.FillContactPage();
  wizard.Next();
  wizard.Type(kOsOtherEdit, "BeOS");
  wizard.Control(kOsWindows98Check).Click();
  // Back collects the page being left just as Next does, which is why BeOS is already in the store
  // here and both answers are shown when Next returns to the page.
  wizard.Back();
  ASSERT_EQ(wizard.Page(), 0);
  EXPECT_EQ(wizard.Control(kFirstNameEdit).Text(), "Ann");
  EXPECT_EQ(wizard.Control(kCountryList).Text(), "CANADA");
  EXPECT_EQ(Value(sheet, "OSYO"), "BeOS");
  wizard.Next();
  EXPECT_EQ(wizard.Control(kOsOtherEdit).Text(), "BeOS");
  EXPECT_EQ(wizard.Control(kOsWindows98Check).Check(), BST_CHECKED);
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(SheetTest, PagesStartFromTheSavedDataWithoutTheSerialNumber) {
  {
    // The file is written in a block of its own before the sheet exists, because the sheet reads
    // it while being constructed: the saved list is checked below before any window is made.
    SavedDataFile file;
    FieldList& main = file.GetMainList();
    main.Set("SRNU", "X-123");
    main.Set("FNAM", "Ann");
    main.Set("CTRY", "canada");  // a prefix, in any case, selects the entry
    main.Set("OSY2", "1");
    main.Set("OSY3", "0");
    main.Set("NEMA", "No");
    main.Set("MAGS", "byte");
    ASSERT_TRUE(file.Save());
  }
  ScopedMessageBoxHook boxes(IDOK);
  ProductPropertySheet sheet;
  // The not-kept field is emptied in place.
  ASSERT_NE(sheet.SavedList().Find("SRNU"), nullptr);
  EXPECT_EQ(sheet.SavedList().GetValue("SRNU").Text(), "");
  EXPECT_EQ(sheet.SavedList().At(0).TagText(), "SRNU");

  Wizard wizard(sheet);
  EXPECT_EQ(wizard.Control(kFirstNameEdit).Text(), "Ann");
  EXPECT_EQ(wizard.Control(kCountryList).Text(), "CANADA");
  wizard.Control(kFirstNameEdit).SetText("");
  wizard.FillContactPage();
  wizard.Next();
  EXPECT_EQ(wizard.Control(kOsWindows95Check).Check(), BST_CHECKED);
  EXPECT_EQ(wizard.Control(kOsWindows98Check).Check(), BST_UNCHECKED);
  // '0' leaves a check box in whatever state it has.
  wizard.Control(kOsWindows98Check).Click();
  // The box was just clicked on and the saved value is now 0. Filling the page again leaves the
  // check mark there, and the next collection stores 1, so a saved 0 does not clear a box.
  sheet.SavedList().Set("OSY3", "0");
  sheet.GetActivePage()->UpdateData(false);
  EXPECT_EQ(wizard.Control(kOsWindows98Check).Check(), BST_CHECKED);
  wizard.Next();
  EXPECT_EQ(Value(sheet, "OSY3"), "1");
  EXPECT_EQ(wizard.Control(kContactNoButton).Check(), BST_CHECKED);
  EXPECT_EQ(wizard.Control(kContactYesButton).Check(), BST_UNCHECKED);
  EXPECT_EQ(wizard.Control(kMagazineList).Text(), "BYTE");
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(SheetTest, TypingStopsAtTheFieldLengthWithABeep) {
  ScopedMessageBoxHook boxes(IDOK);
  ScopedBeepHook beeps;
  ProductPropertySheet sheet;
  Wizard wizard(sheet);
  // The limit takes 15 of the 17 characters; the last two, r and l, are dropped with a beep each.
  // Backspace is still accepted at the limit and leaves 14, which makes room for one more.
  wizard.Type(kFirstNameEdit, "Maximilianus-Karl");  // 17 characters, limit 15
  EXPECT_EQ(wizard.Control(kFirstNameEdit).Text(), "Maximilianus-Ka");
  EXPECT_EQ(beeps.count, 2);
  QTest::keyClick(wizard.Control(kFirstNameEdit).widget(), Qt::Key_Backspace);
  EXPECT_EQ(wizard.Control(kFirstNameEdit).Text(), "Maximilianus-K");
  // Beyond ASCII passes: 15 characters.
  QKeyEvent accent(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"));
  // The accented letter is the fifteenth character but takes two bytes in UTF-8, 16 bytes in all.
  // It is accepted, so the limit counts characters and not bytes; the z after it would be the
  // sixteenth and brings the third beep.
  QApplication::sendEvent(wizard.Control(kFirstNameEdit).widget(), &accent);
  wizard.Type(kFirstNameEdit, "z");
  EXPECT_EQ(wizard.Control(kFirstNameEdit).Text(), "Maximilianus-K\xC3\xA9");
  EXPECT_EQ(beeps.count, 3);

  // Pasted and program-set text is not cut.
  QApplication::clipboard()->setText("Bartholomew-Alexander");
  wizard.Control(kLastNameEdit).SetText("");
  QTest::keyClick(wizard.Control(kLastNameEdit).widget(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(wizard.Control(kLastNameEdit).Text(), "Bartholomew-Alexander");
  wizard.Control(kZipEdit).SetText("123456789012345");
  EXPECT_EQ(wizard.Control(kZipEdit).Text(), "123456789012345");

  // A field without a rule takes text of any length.
  wizard.FillContactPage();
  wizard.Next();
  ASSERT_EQ(wizard.Page(), 1);
  const int before = beeps.count;
  wizard.Type(kOsOtherEdit, std::string(80, 'x'));
  EXPECT_EQ(wizard.Control(kOsOtherEdit).TextLength(), 80);
  EXPECT_EQ(beeps.count, before);
}

TEST_F(SheetTest, LongValuesAreCutOnACharacterBoundary) {
  ScopedMessageBoxHook boxes(IDOK);
  ProductPropertySheet sheet;
  Wizard wizard(sheet);
  wizard.FillContactPage();
  wizard.Next();
  std::string letters;
  for (int i = 0; i < 200; ++i) letters += "\xC3\xA9";  // 400 bytes
  wizard.Control(kOsOtherEdit).SetText(letters);
  wizard.Next();
  // Each letter takes two bytes, so 254 bytes are 127 whole letters. A cut at an odd length would
  // leave the first byte of a letter without its second.
  EXPECT_EQ(Value(sheet, "OSYO"), letters.substr(0, 254));
  // The record after it is read intact.
  EXPECT_EQ(Value(sheet, "BUSI"), "");
  ASSERT_NE(sheet.GetFieldStore().Find("NPCS"), nullptr);
}

TEST_F(SheetTest, CancelChoicesDecideAndALeavingCancelCollectsWithoutTheCheck) {
  struct Case {
    const char* name;
    int button;
    bool closes;
    bool pageMoved = false;  // a service command had moved the page
  };
  using Choices = CancelRegistrationDialog;
  const Case cases[] = {
      {"register now", Choices::kRegisterNow, false},
      {"never register", Choices::kNeverRegister, true},
      {"remind me", Choices::kRemindInTwoWeeks, true},
      {"leaving after the service moved the page", Choices::kNeverRegister, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(SavedDataFile::DefaultPath().c_str());
    ScopedMessageBoxHook boxes(IDOK);
    ProductPropertySheet sheet;
    Wizard wizard(sheet);
    wizard.Type(kFirstNameEdit, "Ann");  // the last name stays empty
    sheet.pageMovedFlag = c.pageMoved;
    velko::test::DialogAnswerer answer;
    // The answer has to be set up before Cancel, because the choices dialog is modal and Cancel
    // does not come back until a button is pressed.
    answer
        .Whenever("cancel choices", answer.WithTemplate(CancelRegistrationDialog::kTemplateId),
                  answer.Press(c.button))
        .Start();
    wizard.Cancel();
    EXPECT_EQ(answer.Ran("cancel choices"), 1);
    EXPECT_TRUE(boxes.seen.empty());  // no required-field message
    // A result of -1 means the sheet is still open. Only a choice that closes it sets the
    // cancelled flag and saves Ann in the data file, and it does so even though the last name is
    // empty.
    EXPECT_EQ(sheet.Result(), c.closes ? IDCANCEL : -1);
    EXPECT_EQ(sheet.cancelledFlag, c.closes ? 1 : 0);
    // The registration went out when the service had moved the page.
    EXPECT_EQ(sheet.registeredFlag, c.pageMoved ? 1 : 0);
    SavedDataFile file;
    file.Load();
    EXPECT_EQ(file.GetMainList().GetValue("FNAM").Text(), c.closes ? "Ann" : "");
    EXPECT_EQ(BasePropertyPage::CancelInProgress, c.closes ? 1 : 0);
    // Leaving by cancel keeps this static flag at 1, so it is cleared by hand before the next case
    // builds its sheet.
    BasePropertyPage::CancelInProgress = 0;
  }
}

// The data file as bytes: little-endian type and length, then the record.
std::string Le16(int v) {
  // Low byte first: 200 becomes C8 00 and 256 becomes 00 01.
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}
// The length covers the whole record: two bytes of type, two of length, four of tag and the value.
// FNAM with Ann gives 8 + 3 = 11. The tag has to be four characters long, or the 8 is wrong.
std::string FieldBytes(const std::string& tag, const std::string& value) {
  return Le16(1) + Le16(static_cast<int>(8 + value.size())) + tag + value;
}
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Cancels the wizard and answers the cancel choices with "never register".
void CancelChoosingNeverRegister(Wizard& wizard) {
  velko::test::DialogAnswerer answer;
  answer
      .Whenever("cancel choices", answer.WithTemplate(CancelRegistrationDialog::kTemplateId),
                answer.Press(CancelRegistrationDialog::kNeverRegister))
      .Start();
  wizard.Cancel();
  EXPECT_EQ(answer.Ran("cancel choices"), 1);
}

TEST_F(SheetTest, ASheetStartsOnADamagedDataFileWithWhatCameBeforeTheDamage) {
  const std::string path = SavedDataFile::DefaultPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A complete 6-byte record, a complete field, then a field that claims 200 bytes where only 13
    // are left: four of type and length and nine of text. Reading has to stop there, so the last
    // name does not come through although its letters are in the file.
    out << Le16(2) + Le16(6) + Le16(256) + FieldBytes("FNAM", "Ann") + Le16(1) + Le16(200) +
               "LNAMSmith";  // a record that runs past the end
  }
  ScopedMessageBoxHook boxes(IDOK);
  {
    ProductPropertySheet sheet;
    Wizard wizard(sheet);
    EXPECT_EQ(wizard.Control(kFirstNameEdit).Text(), "Ann");
    EXPECT_EQ(wizard.Control(kLastNameEdit).Text(), "") << "the damaged record is not read";
    CancelChoosingNeverRegister(wizard);
    EXPECT_EQ(sheet.Result(), IDCANCEL);
  }
  EXPECT_TRUE(boxes.seen.empty());
  // The file written on leaving is whole again and keeps what was read.
  const std::string bytes = FileBytes(path);
  // Scans the raw bytes as well as loading them further down, since loading also accepts a damaged
  // file, as the start of this test shows, and so would not tell whether the new one is whole.
  const DataFileScan scan =
      ScanDataFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(scan.stop, DataFileStop::kEnd);
  SavedDataFile file;
  file.Load();
  EXPECT_EQ(file.GetMainList().GetValue("FNAM").Text(), "Ann");
  EXPECT_EQ(file.GetMainList().GetValue("LNAM").Text(), "");
}

TEST_F(SheetTest, ADataFileThatCannotBeSavedIsKeptAndTheWizardStillCloses) {
  const std::string path = SavedDataFile::DefaultPath();
  {
    SavedDataFile file;
    file.GetMainList().Set("FNAM", "Old");
    ASSERT_TRUE(file.Save());
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);  // marked read-only
  const std::string before = FileBytes(path);
  ScopedMessageBoxHook boxes(IDOK);
  {
    ProductPropertySheet sheet;
    Wizard wizard(sheet);
    wizard.Control(kFirstNameEdit).SetText("");
    wizard.Type(kFirstNameEdit, "Ann");
    CancelChoosingNeverRegister(wizard);
    EXPECT_EQ(sheet.Result(), IDCANCEL) << "a failed save never stops the wizard";
  }
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(FileBytes(path), before) << "the old file stays whole";
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SheetTest, FinishThatDeliversNothingKeepsTheWizardOpenAndSaves) {
  using velko::print::PrintTarget;
  // The e-mail row takes the file path: mail is switched off (below), and a
  // mail program first on PATH would show that it was run all the same.
  const velko::test::RecordingSendmail sendmail;
  // A folder path that cannot be made: a file stands where its folder would.
  const std::string blocked =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/not-a-folder";
  ASSERT_TRUE(velko::shell::ReplaceFile(blocked, std::vector<uint8_t>{'x'}));
  // The Print dialog asks CUPS for its printers: never the machine's own.
  setenv("CUPS_SERVER", (blocked + "-cups.sock").c_str(), 1);
  struct Case {
    const char* name;
    int method;
    const char* message;                    // nullptr: the channel shows nothing
    std::optional<PrintTarget> print = {};  // the Print dialog's answer; none: Cancel
    bool printView = true;                  // the run has its print view
  };
  // No line for the modem: the session says so in its status dialog.
  velko::test::UseSettings("MailEnabled=0\nTelephony.ModemDevice=\n");
  std::vector<std::string> statuses;
  ModemChannel::Options fast;
  fast.statusSpacing = 0;
  fast.failurePause = 0;
  fast.statusWatcher = [&](const std::string& text) { statuses.push_back(text); };
  ModemChannel modem(fast);
  const Case cases[] = {
      {"modem, no line", kMethodModem, nullptr},  // "Connection Failed" in the status dialog
      {"e-mail, Save As cancelled", kMethodEmail, nullptr},
      {"mail-back, Print dialog cancelled", kMethodMailBackForm, nullptr},
      {"fax-back, Print dialog cancelled", kMethodFaxBackForm, nullptr},
      {"fax-back, the chosen printer is not there", kMethodFaxBackForm, nullptr,
       PrintTarget{"NoSuchPrinter", ""}},
      {"mail-back, the print job cannot start", kMethodMailBackForm, "Could not start print job.",
       PrintTarget{"", blocked + "/form.pdf"}},
      {"fax-back without a print view", kMethodFaxBackForm, nullptr, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(SavedDataFile::DefaultPath().c_str());
    ScopedMessageBoxHook boxes(IDOK);
    ScopedSaveFileHook saveAs([](const SaveFileRequest&) { return std::nullopt; });
    velko::print::ScopedPrintDialogHook printDialog(
        [&c](const velko::print::PrintDialogRequest&) { return c.print; });
    std::unique_ptr<velko::print::SingleDocTemplate> print;
    if (c.printView) {
      print = MakePrintTemplate();
      ASSERT_NE(print->OpenDocumentFile(nullptr), nullptr);
    }
    ProductPropertySheet sheet;
    EmailChannel email;
    PrintChannel printer;
    sheet.SetChannel(kMethodEmail, &email);
    sheet.SetChannel(kMethodMailBackForm, &printer);
    sheet.SetChannel(kMethodFaxBackForm, &printer);
    sheet.SetChannel(kMethodModem, &modem);
    statuses.clear();
    Wizard wizard(sheet);
    wizard.FillContactPage();
    wizard.Next();
    wizard.Next();
    wizard.Next();
    ASSERT_EQ(wizard.Page(), 3);
    wizard.Control(kModemButton + c.method).Click();
    wizard.Finish();
    if (c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, c.message);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
    if (c.method == kMethodModem) {
      ASSERT_FALSE(statuses.empty());
      EXPECT_EQ(statuses.back(), "Connection Failed");
    }
    const bool prints = c.method == kMethodMailBackForm || c.method == kMethodFaxBackForm;
    EXPECT_EQ(printDialog.seen.size(), prints && c.printView ? 1u : 0u);
    EXPECT_EQ(sheet.Result(), -1);  // still open on the method page
    EXPECT_EQ(wizard.Page(), 3);
    EXPECT_EQ(sheet.registeredFlag, 0);
    const char* buttonTags[] = {"_MDR", "_EMR", "_BRR", "_FBR"};
    for (int m = 0; m < 4; ++m) EXPECT_EQ(Value(sheet, buttonTags[m]), m == c.method ? "1" : "0");
    SavedDataFile file;
    file.Load();
    EXPECT_EQ(file.GetMainList().GetValue("LNAM").Text(), "Smith");
    EXPECT_EQ(file.GetMainList().GetValue("PCOD").Text(), "PRKD771");
  }
  velko::settings::SetCurrent({});
  EXPECT_FALSE(sendmail.Ran()) << "a mail program was run";
}

// Keeps what the sheet hands to a channel and answers with `result`.
class RecordingChannel : public RegistrationChannel {
 public:
  explicit RecordingChannel(int result) : result_(result) {}
  int Deliver(CMyPropertySheet&, const FieldList& fields, int option) override {
    ++calls;
    lastOption = option;
    // Cleared at each call, so entries describes the latest delivery only, while calls goes on
    // counting. An entry has the form FNAM=Ann; as a tag has four characters, the value begins at
    // position 5, which the trace check relies on.
    entries.clear();
    for (int i = 0; i < fields.Count(); ++i) {
      entries.push_back(fields.At(i).TagText() + "=" + fields.At(i).Text());
    }
    return result_;
  }
  int calls = 0;
  int lastOption = -1;
  std::vector<std::string> entries;

 private:
  int result_;
};

std::vector<std::string> Entries(const FieldList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i)
    out.push_back(list.At(i).TagText() + "=" + list.At(i).Text());
  return out;
}

TEST_F(SheetTest, FinishByModemTracesEveryFieldAndHandsOverTheFieldStore) {
  ScopedMessageBoxHook boxes(IDOK);
  ProductPropertySheet sheet;
  velko::test::MemorySink trace;
  sheet.SetTraceOutput(&trace);
  RecordingChannel modem(1);
  sheet.SetChannel(kMethodModem, &modem);
  Wizard wizard(sheet);
  wizard.FillContactPage();
  wizard.Next();
  wizard.Next();
  wizard.Next();
  ASSERT_EQ(wizard.Page(), 3);
  wizard.Control(2001).Click();
  EXPECT_TRUE(trace.text.empty()) << "nothing is traced before Finish";
  wizard.Finish();
  ASSERT_EQ(modem.calls, 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(sheet.registeredFlag, 1);

  // The list is the field store in its order, and every field of it is
  // traced, the internal and the '_' ones too.
  const std::vector<std::string> store = Entries(sheet.GetFieldStore());
  EXPECT_EQ(modem.entries, store);
  std::vector<std::string> lines;
  // Takes the entry apart again: from FNAM=Ann the first four characters go between the brackets
  // and the text from position 5 follows, skipping the equals sign.
  for (const std::string& e : store) lines.push_back("< " + e.substr(0, 4) + " >  " + e.substr(5));
  EXPECT_EQ(trace.Lines(), lines);
  ASSERT_GE(store.size(), 3u);
  EXPECT_EQ(store[0], "PCOD=PRKD771");
  EXPECT_EQ(store[1], "OEMM=Oxbrin");
  EXPECT_EQ(store[2], "FNAM=Ann");
  for (const char* line : {"< LNAM >  Smith", "< CTRY >  CANADA", "< _MDR >  1", "< _FBR >  0"}) {
    EXPECT_TRUE(trace.Has(line)) << line;
  }
}

TEST_F(SheetTest, PrintedFormsGetTheProductFieldsThenTheFieldStore) {
  struct Case {
    int button;
    int method;
    int kind;
  };
  const Case cases[] = {{2004, kMethodFaxBackForm, kFaxBackForm},
                        {2003, kMethodMailBackForm, kMailBackForm}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    ScopedMessageBoxHook boxes(IDOK);
    ProductPropertySheet sheet;
    velko::test::MemorySink trace;
    sheet.SetTraceOutput(&trace);
    RecordingChannel print(1);
    sheet.SetChannel(c.method, &print);
    Wizard wizard(sheet);
    wizard.FillContactPage();
    wizard.Next();
    wizard.Next();
    wizard.Next();
    wizard.Control(c.button).Click();
    wizard.Finish();
    ASSERT_EQ(print.calls, 1);
    EXPECT_EQ(print.lastOption, c.kind);
    const std::vector<std::string> identity = {"MFGR=NDRW",
                                               "PROD=KVRA",
                                               "VERS=0305",
                                               "VRST=0100",
                                               "PRNM=Stonewarden Special Edition",
                                               "RgVr=W80521",
                                               "BlVr=W80612",
                                               "mFNM=Lumbervale"};
    // The eight identity fields come first, in this fixed order, and the store follows unchanged,
    // so PCOD is the ninth entry. They are not part of the store, which the modem receives on its
    // own.
    std::vector<std::string> expected = identity;
    for (const std::string& e : Entries(sheet.GetFieldStore())) expected.push_back(e);
    EXPECT_EQ(print.entries, expected);
    EXPECT_TRUE(trace.text.empty()) << "only the modem method traces the fields";
  }
}

TEST_F(SheetTest, IntroChoiceReachesTheMethodPage) {
  RegPropPage::PreselectPending = 1;
  ScopedMessageBoxHook boxes(IDOK);
  ProductPropertySheet sheet;
  EXPECT_EQ(sheet.HeaderFlags() & (PSH_WIZARD | PSH_HASHELP), PSH_WIZARD);
  // The pending flag is set before the sheet is built and the method before its window is made.
  // The method page already holds the choice in m_preselect while the first page is showing, and
  // its button is checked by the time that page is reached.
  sheet.SetPreselectedMethod(kMethodEmail);
  Wizard wizard(sheet);
  EXPECT_FALSE(sheet.GetDlgItem(IDHELP).IsShown());
  auto* method = dynamic_cast<RegPropPage*>(sheet.MethodPage());
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->m_preselect, kMethodEmail);
  wizard.FillContactPage();
  wizard.Next();
  wizard.Next();
  wizard.Next();
  EXPECT_EQ(wizard.Control(kEmailButton).Check(), BST_CHECKED);
  EXPECT_EQ(sheet.SelectedMethod(), kMethodEmail);
}

TEST_F(SheetTest, FinishingPageOffersFinish) {
  ScopedMessageBoxHook boxes(IDOK);
  ProductPropertySheet sheet;
  auto* first = dynamic_cast<BasePropertyPage*>(sheet.GetPage(0));
  auto* second = dynamic_cast<BasePropertyPage*>(sheet.GetPage(1));
  ASSERT_TRUE(first && second);
  // Marked before the driver brings the sheet up, so the buttons are right from the first page.
  // Page 0 then offers Finish alone, having no page to go back to, and page 1 offers Back and
  // Finish.
  first->SetFinishHere(1);
  second->SetFinishHere(1);
  Wizard wizard(sheet);
  EXPECT_EQ(sheet.WizardButtons(), PSWIZB_FINISH);
  wizard.FillContactPage();
  sheet.SetActivePage(1);
  EXPECT_EQ(sheet.WizardButtons(), PSWIZB_BACK | PSWIZB_FINISH);
  second->SetFinishHere(0);
  // Changing the mark does not touch the buttons of the page being shown; this call works them out
  // again.
  sheet.UpdateWizardButtons();
  EXPECT_EQ(sheet.WizardButtons(), PSWIZB_BACK | PSWIZB_NEXT);
}

// A sheet with one page of controls that the question pages lack.
constexpr int kTestPageId = 9100;
constexpr int kGroupFirst = 3101, kGroupSecond = 3102, kGroupThird = 3103;

// Borrows control ids from the question pages so that their tags apply here too, but gives some of
// them another kind of control: COMP is bound to a static and MHID to a group box, which lets the
// tests see how filling and collecting treat those.
DialogTemplate TestPage() {
  DialogTemplate t;
  t.id = kTestPageId;
  t.caption = "Test page";
  t.cx = 370;
  t.cy = 180;
  t.style = WS_CHILD;
  auto add = [&](std::string cls, std::string text, int id, uint32_t style) {
    int y = 10 + 14 * static_cast<int>(t.controls.size());
    t.controls.push_back(ChildControl(std::move(cls), std::move(text), id, 10, y, 100, 12, style));
  };
  add("Static", "", kCompanyEdit, SS_LEFT);                       // COMP bound to a static
  add("Button", "Options", kModemFrame, BS_GROUPBOX);             // MHID bound to a frame
  add("Button", "DOS/Win", kOsDosWinCheck, BS_AUTOCHECKBOX);      // OSY1
  // WS_GROUP opens a group that lasts until the next control with that style, here the Yes button,
  // so Red, Green and Blue belong together and Yes and No form the group after it.
  add("Button", "Red", kGroupFirst, BS_AUTOCHECKBOX | WS_GROUP);  // AFO1: a group
  add("Button", "Green", kGroupSecond, BS_AUTOCHECKBOX);
  add("Button", "Blue", kGroupThird, BS_AUTOCHECKBOX);
  add("Button", "Yes", kContactYesButton, BS_AUTORADIOBUTTON | WS_GROUP);  // NEMA, another type
  add("Button", "No", kContactNoButton, BS_AUTORADIOBUTTON);
  add("Edit", "", kEmailEdit, WS_BORDER | ES_AUTOHSCROLL);  // EMAL, limit 40
  add("Edit", "", kPhoneEdit, WS_BORDER | ES_AUTOHSCROLL);  // PHON, required
  // Three variants of the marker: at the start with a name after it, at the start with nothing
  // after it, and in the middle of the text, where it does not count.
  add("Static", "BMP_REG256", IDC_STATIC, SS_LEFT);
  add("Static", "BMP_", IDC_STATIC, SS_LEFT);
  add("Static", "See BMP_REG256", IDC_STATIC, SS_LEFT);
  return t;
}

class TestSheet : public CMyPropertySheet {
 public:
  TestSheet() {
    // The template is registered before the pages, which are given only its id. The second page
    // with the same template gives Next and Back somewhere to go and shows the same tags again, so
    // it can be seen what one page hands to the other.
    RegisterTemplate(TestPage());
    AddOwnedPage(std::make_unique<CMyPropertyPageAny>(kTestPageId));
    AddOwnedPage(std::make_unique<CMyPropertyPageAny>(kTestPageId));
  }
};

TEST_F(SheetTest, ButtonGroupsFramesAndStatics) {
  ScopedMessageBoxHook boxes(IDOK);
  TestSheet sheet;
  // The base sheet's neutral profile.
  EXPECT_TRUE(sheet.ProfileList().IsEmpty());
  EXPECT_EQ(sheet.GetFieldStore().Find("PCOD"), nullptr);

  sheet.SavedList().Set("COMP", "Acme");
  // The parts are separated by a plus sign and need not follow the page: Blue+Red checks the first
  // and third box. Collecting goes by the order on the page, so after Green is clicked the value
  // reads Red+Green+Blue.
  sheet.SavedList().Set("AFO1", "Blue+Red");
  sheet.SavedList().Set("NEMA", "Yes");
  Wizard wizard(sheet);
  EXPECT_EQ(wizard.Control(kCompanyEdit).Text(), "Acme");  // filling sets a static
  EXPECT_EQ(wizard.Control(kGroupFirst).Check(), BST_CHECKED);
  EXPECT_EQ(wizard.Control(kGroupSecond).Check(), BST_UNCHECKED);
  EXPECT_EQ(wizard.Control(kGroupThird).Check(), BST_CHECKED);
  EXPECT_EQ(wizard.Control(kContactYesButton).Check(), BST_CHECKED);
  EXPECT_EQ(wizard.Control(kContactNoButton).Check(), BST_UNCHECKED);

  wizard.Control(kGroupSecond).Click();
  wizard.Control(kPhoneEdit).SetText("555-0100");
  wizard.Next();
  EXPECT_EQ(sheet.GetFieldStore().Find("COMP"), nullptr);  // statics are never collected
  EXPECT_EQ(Value(sheet, "MHID"), "0");                    // a frame has no check
  EXPECT_EQ(Value(sheet, "AFO1"), "Red+Green+Blue");
  EXPECT_EQ(sheet.GetFieldStore().Find("AFO2"), nullptr);  // collected with the group only
  EXPECT_EQ(Value(sheet, "NEMA"), "Yes");
  EXPECT_EQ(Value(sheet, "OSY1"), "0");

  // With captions reported, a check box gives its caption or nothing.
  auto* page = dynamic_cast<BasePropertyPage*>(sheet.GetActivePage());
  // Set on the second page alone, which is the one Back collects. There the click checks OSY1, and
  // its value becomes the caption DOS/Win where the first page gave 0.
  page->SetButtonsReportCaption(1);
  wizard.Control(kOsDosWinCheck).Click();
  wizard.Control(kContactNoButton).Click();
  wizard.Back();
  EXPECT_EQ(Value(sheet, "OSY1"), "DOS/Win");
  EXPECT_EQ(Value(sheet, "NEMA"), "No");
  // A group filled from text naming no caption ends with nothing checked.
  sheet.SavedList().Set("AFO1", "Purple");
  // Back has returned to the first page, where Red, Green and Blue were checked. Filling a group
  // also clears boxes whose captions are not named, unlike a single check box, which a saved 0
  // leaves as it is.
  sheet.GetActivePage()->UpdateData(false);
  EXPECT_EQ(wizard.Control(kGroupFirst).Check(), BST_UNCHECKED);
  EXPECT_EQ(wizard.Control(kGroupThird).Check(), BST_UNCHECKED);
}

TEST_F(SheetTest, TheRequiredCheckAppliesOnlyMovingForward) {
  ScopedMessageBoxHook boxes(IDOK);
  TestSheet sheet;
  Wizard wizard(sheet);
  wizard.Control(kPhoneEdit).SetText("555-0100");
  wizard.Next();
  ASSERT_EQ(wizard.Page(), 1);
  EXPECT_EQ(wizard.Control(kPhoneEdit).Text(), "555-0100");  // refilled from the saved list
  wizard.Control(kPhoneEdit).SetText("");
  wizard.Back();
  EXPECT_EQ(wizard.Page(), 0);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(Value(sheet, "PHON"), "");  // what the page held was collected
  // Back stored an empty phone number and the first page was filled from it, losing the 555-0100
  // entered there before. That makes the required field empty on page 0, so moving forward is
  // refused.
  wizard.Next();
  EXPECT_EQ(wizard.Page(), 0);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "The selected field must be filled in");
}

TEST_F(SheetTest, MarkedStaticsBecomePicturesAndLabelsShowThePage) {
  ScopedMessageBoxHook boxes(IDOK);
  TestSheet sheet;
  Wizard wizard(sheet);
  auto* page = dynamic_cast<BasePropertyPage*>(sheet.GetActivePage());
  // Two of the three marked texts count, and of the edits the two whose tags have a length rule.
  // The limits follow the order of the controls, EMAL with 40 before PHON with 30.
  ASSERT_EQ(page->BitmapWindows().size(), 2u);
  ASSERT_EQ(page->LimitEdits().size(), 2u);
  EXPECT_EQ(page->LimitEdits()[0]->Edit(), wizard.Control(kEmailEdit));
  EXPECT_EQ(page->LimitEdits()[0]->limit, 40);
  EXPECT_EQ(page->LimitEdits()[1]->limit, 30);
  struct Case {
    const char* text;
    bool replaced;
    QSize picture;
  };
  // A marker without a name still gets its picture window, with an empty bitmap of 0 by 0. The
  // last row has no size to expect, because the loop goes on to the next case before comparing it.
  const Case cases[] = {{"BMP_REG256", true, QSize(119, 258)},
                        {"BMP_", true, QSize(0, 0)},
                        {"See BMP_REG256", false, {}}};
  size_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Window marker;
    for (Window w = page->GetWindow().FirstChild(); w; w = w.NextSibling()) {
      if (w.Text() == c.text) marker = w;
    }
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker.IsShown(), !c.replaced);
    if (!c.replaced) continue;
    Window picture = marker.NextSibling();  // placed right behind the static
    EXPECT_EQ(picture.Id(), 333);
    EXPECT_EQ(picture.Text(), "BMap");
    EXPECT_EQ(picture.GetRect(), marker.GetRect());
    EXPECT_TRUE(picture.IsShown());
    EXPECT_FALSE(picture.IsEnabled());
    ASSERT_LT(next, page->BitmapWindows().size());
    EXPECT_EQ(page->BitmapWindows()[next]->GetWindow(), picture);
    EXPECT_EQ(page->BitmapWindows()[next]->Dib().GetSize(), c.picture);
    // Advances only for replaced markers, so it stays in step with BitmapWindows, which holds no
    // entry for the third text.
    ++next;
  }
  // Labels and buttons leave the page background showing; a check box keeps
  // the opaque palette its outline is drawn with.
  EXPECT_FALSE(wizard.Control(kCompanyEdit).widget()->autoFillBackground());
  EXPECT_EQ(
      wizard.Control(kCompanyEdit).widget()->palette().brush(QPalette::Window).color().alpha(), 0);
  EXPECT_FALSE(wizard.Control(kOsDosWinCheck).widget()->autoFillBackground());
  EXPECT_EQ(
      wizard.Control(kOsDosWinCheck).widget()->palette().brush(QPalette::Window).color().alpha(),
      255);
}

TEST_F(SheetTest, APageOnItsOwnIsADialogWithoutTheSheetsParts) {
  RegisterTemplate(TestPage());
  CMyPropertyPageAny page(kTestPageId);
  ASSERT_TRUE(page.Create());
  EXPECT_EQ(page.GetSheet(), nullptr);
  EXPECT_TRUE(page.LimitEdits().empty());  // no sheet, no rules
  EXPECT_EQ(page.BitmapWindows().size(), 2u);
  BasePropertyPage::CancelInProgress = 1;
  // OK on a page of its own ends the dialog with IDOK and also clears the flag set just before, so
  // an earlier cancel does not carry over.
  page.SendCommand(IDOK);
  EXPECT_EQ(page.Result(), IDOK);
  EXPECT_EQ(BasePropertyPage::CancelInProgress, 0);
  page.DestroyWindow();
}

}  // namespace
