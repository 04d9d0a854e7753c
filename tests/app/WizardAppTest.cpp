// The start-up of the wizard program and the web registration, driven the
// way a user would: each step waits for its window to show, then clicks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppTemplates.h"
#include "app/IntroDialog.h"
#include "app/WebWaitDialog.h"
#include "app/WizardApp.h"
#include "channels/CVuzozIrView.h"
#include "formats/OutputSink.h"
#include "platform/files/Folders.h"
#include "platform/print/Print.h"
#include "platform/settings/Settings.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Ui.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/HomeTest.h"
#include "tests/support/PdfPages.h"
#include "tests/support/RecordingSendmail.h"
#include "tests/support/WithoutHome.h"
#include "tests/support/WizardDriver.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/CancelRegistration.h"
#include "wizard/PageTemplates.h"
#include "wizard/ProductPropertySheet.h"
#include "wizard/RegPropPage.h"

using namespace velko::app;

using namespace velko::channels;

using namespace velko::formats;

namespace {

using velko::ui::Dialog;
using velko::ui::Window;
using namespace velko::wizard;

using velko::test::DialogAnswerer;
// WithTemplate(id) makes the condition that picks a dialog by its template id, and
// FindShown(condition) gives the shown dialog that meets it, or null when there is none. The tests
// pass such conditions to script_ steps.
constexpr auto FindShown = &DialogAnswerer::FindShown;
constexpr auto WithTemplate = &DialogAnswerer::WithTemplate;

// Goes by the dynamic type, not a template id, so a derived sheet such as RegisteredSheet matches
// too.
bool IsSheet(Dialog& d) {
  return dynamic_cast<CMyPropertySheet*>(&d) != nullptr;
}

// A test fills options_ and script_ first, then constructs the WizardApp from options_ and calls
// Run. The steps write what they saw into members or locals, because the dialogs are gone by the
// time Run returns.
class WizardAppTest : public velko::test::HomeTest {
 protected:
  // Puts a known address in the settings so that tests can compare it with what was opened. The
  // one-minute web wait keeps the question buttons from showing while a step answers the wait
  // dialog; the test that needs the buttons shortens it.
  void SetUp() override {
    velko::ui::EnsureApplication();
    velko::settings::Settings s;
    s.Set(std::string(velko::settings::kRegistrationWebAddress), kAddress);
    velko::settings::SetCurrent(std::move(s));
    velko::test::ResetPageFlags();
    options_.webWaitMs = 60000;
    // Notes the address in place of starting a browser, so opened_ tells both what was opened and
    // how often.
    options_.addressOpener = [this](const std::string& address) {
      opened_.push_back(address);
      return true;
    };
  }
  // A dialog left open by one test would be found by the next one's steps, so each test has to end
  // with no visible window.
  void TearDown() override { EXPECT_EQ(velko::ui::VisibleTopLevelWindows(), 0); }

  // Picks list entry `entry` of the intro (none: leaves the first) and
  // presses "Register".
  void RegisterInIntro(int entry = -1) {
    // entry is captured by copy because the hook runs after this function has returned.
    options_.introShown = [entry](IntroDialog& intro) {
      if (entry >= 0) intro.GetDlgItem(kIntroMethodList).SetCurSel(entry);
      intro.GetDlgItem(kIntroRegister).Click();
    };
  }

  // Notes the method the sheet was given, then cancels it from its first
  // page (confirmed through the reminder choices or a plain question).
  void CancelSheet() {
    // A Whenever step may go unused without making script_.Done() false, which suits a question
    // that comes on some routes and not on others. A When step has to run.
    script_.Whenever("cancel choices", WithTemplate(CancelRegistrationDialog::kTemplateId),
                     [](Dialog& d) { d.SendCommand(CancelRegistrationDialog::kNeverRegister); });
    // The values are copied out before the cancel, since the sheet does not outlive the run. A
    // missing method page is reported with EXPECT and then skipped, so that the cancel button is
    // still pressed and the modal sheet closes instead of holding up the test.
    script_.When("sheet", IsSheet, [this](Dialog& d) {
      auto& sheet = dynamic_cast<CMyPropertySheet&>(d);
      sheetPreselect_ = sheet.PreselectedMethod();
      sheetTrace_ = sheet.TraceOutput();
      auto* page = dynamic_cast<RegPropPage*>(sheet.MethodPage());
      EXPECT_NE(page, nullptr) << "the sheet has its method page";
      if (page != nullptr) pagePreselect_ = page->m_preselect;
      sheet.PressButton(velko::ui::PSBTN_CANCEL);
    });
  }

  // Runs the start-up to its end; the intro dialog's result.
  int Run(WizardApp& app) {
    // The script has to be started before InitInstance, because that call comes back only when the
    // dialogs have ended. The hook answers yes to plain questions such as the cancel confirmation.
    // InitInstance returns false at the normal end of a run too, so the outcome is read from
    // IntroResult: 1 when the wizard was opened, 2 when the intro was cancelled, kWebDone after a
    // web registration.
    velko::ui::ScopedMessageBoxHook yes(velko::ui::IDYES);
    script_.Start();
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(script_.Done()) << "steps that ran: " << script_.ran.size();
    return app.IntroResult();
  }

  // Tells whether the run left the registration's data file behind. Any failure of stat counts as
  // no file.
  static bool DataFileExists() {
    struct stat st {};
    return ::stat((velko::shell::DataFolder() + "/Wrenhollow.dat").c_str(), &st) == 0;
  }

  static constexpr const char* kAddress = "https://register.example/stonewarden-test";
  WizardApp::Options options_;
  std::vector<std::string> opened_;
  DialogAnswerer script_;
  // -99 is no method code that a test expects, so a step that did not run shows up as a mismatch
  // and cannot pass by chance.
  int sheetPreselect_ = -99;
  OutputSink* sheetTrace_ = nullptr;
  int pagePreselect_ = -99;
};

// Shared by the two parameterized suites below. The list index counts from 0, where "Internet"
// stands, and differs from the method code, so each row states both.
struct ChoiceRow {
  const char* name;
  int entry;   // index in the intro list
  int method;  // code the wizard gets
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChoiceRow. Without it a failure would print the row as raw bytes.
void PrintTo(const ChoiceRow& r, std::ostream* os) {
  *os << r.name;
}

class IntroChoice : public WizardAppTest, public testing::WithParamInterface<ChoiceRow> {};

TEST_P(IntroChoice, OpensTheWizardWithThatMethod) {
  const ChoiceRow& row = GetParam();
  RegisterInIntro(row.entry);
  CancelSheet();
  WizardApp app(options_);
  EXPECT_EQ(Run(app), 1);
  EXPECT_EQ(app.chosenMethod_, row.method);
  EXPECT_EQ(sheetPreselect_, row.method);
  EXPECT_EQ(pagePreselect_, row.method);
  // The sheet traces into the program's one trace output.
  EXPECT_NE(app.TraceOutput(), nullptr);
  EXPECT_EQ(sheetTrace_, app.TraceOutput());
  EXPECT_TRUE(opened_.empty());
  // Cancelled from the first page: no thanks.
  EXPECT_FALSE(app.ShowedComplete());
}

INSTANTIATE_TEST_SUITE_P(Entries, IntroChoice,
                         testing::Values(ChoiceRow{"TollFreeModem", 2, kMethodModem},
                                         ChoiceRow{"MailBackForm", 4, kMethodMailBackForm},
                                         ChoiceRow{"FaxBackForm", 3, kMethodFaxBackForm},
                                         ChoiceRow{"EMail", 1, kMethodEmail}),
                         [](const testing::TestParamInfo<ChoiceRow>& r) {
                           // The name becomes part of the test's name, where GoogleTest accepts
                           // letters, digits and underscores, so the rows' names have no spaces or
                           // hyphens.
                           return std::string(r.param.name);
                         });

// The state of the wait dialog: which of its four controls are shown.
std::vector<int> ShownOf(Dialog& d) {
  std::vector<int> shown;
  // The ids come out in this fixed order, so callers can compare the result with a plain list.
  for (int id : {kWebWaitText, kWebQuestionText, velko::ui::IDOK, velko::ui::IDCANCEL}) {
    if (d.GetDlgItem(id).IsShown()) shown.push_back(id);
  }
  return shown;
}

TEST_F(WizardAppTest, WebRegistrationReportedSuccessfulEndsTheProgram) {
  // Short enough for the question to come soon, yet the "waiting" step has to look at the dialog
  // before these 300 ms are over.
  options_.webWaitMs = 300;
  RegisterInIntro();  // the list starts on "Internet"
  bool introHidden = false;
  std::vector<int> waiting, asking;
  script_
      .When("waiting", WithTemplate(kWebWaitDialogId),
            [&](Dialog& d) {
              waiting = ShownOf(d);
              // The intro has to be out of sight while the wait dialog is up; FindShown gives null
              // for a hidden dialog.
              introHidden = FindShown(WithTemplate(kIntroDialogId)) == nullptr;
            })
      .When(
          "asking",
          [](Dialog& d) {
            // It is the same dialog as in the "waiting" step, so its template id would match too
            // early. Asking() tells the second state from the first.
            auto* wait = dynamic_cast<WebWaitDialog*>(&d);
            return wait != nullptr && wait->Asking();
          },
          [&](Dialog& d) {
            asking = ShownOf(d);
            d.GetDlgItem(velko::ui::IDCANCEL).Click();  // "Web Registration Successful"
          })
      .Whenever("sheet", IsSheet, [](Dialog& d) {
        // Reports the unwanted sheet and also ends it; otherwise its modal loop would hang the
        // test instead of failing it.
        ADD_FAILURE() << "the wizard opened";
        d.EndDialog(velko::ui::IDCANCEL);
      });
  WizardApp app(options_);
  EXPECT_EQ(Run(app), IntroDialog::kWebDone);
  EXPECT_EQ(opened_, std::vector<std::string>{kAddress});
  EXPECT_TRUE(introHidden);
  EXPECT_EQ(waiting, std::vector<int>{kWebWaitText});
  EXPECT_EQ(asking, (std::vector<int>{kWebQuestionText, velko::ui::IDOK, velko::ui::IDCANCEL}));
  EXPECT_FALSE(app.ShowedComplete());
  // Success on the web leaves no registration data on this side, unlike a finished or cancelled
  // wizard.
  EXPECT_FALSE(DataFileExists());
}

TEST_F(WizardAppTest, AlternativeMethodsOpenTheWizardWithTheWebMethod) {
  RegisterInIntro();
  script_.When("waiting", WithTemplate(kWebWaitDialogId), [](Dialog& d) {
    d.OnEnterKey();  // "Alternative Registration Methods", before the buttons show
  });
  CancelSheet();
  WizardApp app(options_);
  EXPECT_EQ(Run(app), 1);
  EXPECT_EQ(app.chosenMethod_, kMethodWeb);
  EXPECT_EQ(sheetPreselect_, kMethodWeb);
  EXPECT_EQ(pagePreselect_, kMethodWeb);
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(WizardAppTest, EscapeOffersTheCancelChoices) {
  // Esc: the cancel choices; "Register Now" goes back to the intro, which
  // is still open; Esc again and "Never Register" ends the program.
  options_.introShown = [](IntroDialog& intro) { intro.OnEscapeKey(); };
  WizardApp app(options_);
  script_
      .When("choices", WithTemplate(CancelRegistrationDialog::kTemplateId),
            [](Dialog& d) { d.SendCommand(CancelRegistrationDialog::kRegisterNow); })
      .When(
          "intro again",
          [](Dialog& d) {
            // The intro stays open beneath the cancel choices, so its template id alone would
            // match too soon. The step waits until the choices are gone, and then Esc reaches the
            // intro and not the dialog above it.
            return d.TemplateId() == kIntroDialogId &&
                   FindShown(WithTemplate(CancelRegistrationDialog::kTemplateId)) == nullptr;
          },
          [](Dialog& d) { d.OnEscapeKey(); })
      .When("choices again", WithTemplate(CancelRegistrationDialog::kTemplateId),
            [](Dialog& d) { d.SendCommand(CancelRegistrationDialog::kNeverRegister); })
      .Whenever("sheet", IsSheet, [](Dialog& d) {
        ADD_FAILURE() << "the wizard opened";
        d.EndDialog(velko::ui::IDCANCEL);
      });
  EXPECT_EQ(Run(app), 2);
  EXPECT_FALSE(app.ShowedComplete());
}

// Cancelling the intro by Esc or by its close box offers the reminder for
// the product the start-up names; only the answer 2 ends the program.
TEST_F(WizardAppTest, IntroCancelOffersTheStartUpsReminderProduct) {
  struct Offer {
    std::string code, name;
    int32_t minutes;
  };
  std::vector<Offer> offers;
  const std::vector<int> answers = {1, 0, 2};  // stay, stay, end
  options_.cancelChoices = [&](IntroDialog&, const std::string& code, const std::string& name,
                               int32_t minutes) {
    offers.push_back({code, name, minutes});
    // The offer has just been added, so the size is at least 1: the first call gives answers[0] =
    // 1 and the third answers[2] = 2. A fourth call would still give answers[2], which keeps the
    // index in range and ends the program.
    return answers[std::min(offers.size(), answers.size()) - 1];
  };
  bool openAfterStay = false;
  options_.introShown = [&](IntroDialog& intro) {
    intro.OnEscapeKey();
    // Closes the underlying Qt widget, so the cancel comes in by the window's own close event and
    // not by the dialog's key handler.
    intro.GetWindow().widget()->close();  // the close box
    // A result of -1 means that the dialog has not been ended. This is read after two offers
    // answered with 1 and 0, both of which have to leave the intro open.
    openAfterStay = intro.GetWindow().IsVisible() && intro.Result() == -1;
    intro.OnEscapeKey();
  };
  script_.Whenever("sheet", IsSheet, [](Dialog& d) {
    ADD_FAILURE() << "the wizard opened";
    d.EndDialog(velko::ui::IDCANCEL);
  });
  WizardApp app(options_);
  EXPECT_EQ(Run(app), 2);
  EXPECT_TRUE(openAfterStay);
  // One offer for each of the two Esc keys and one for the close box.
  ASSERT_EQ(offers.size(), 3u);
  for (const Offer& o : offers) {
    EXPECT_EQ(o.code, "TRMZ");
    EXPECT_EQ(o.name, "Nightlamp");
    // 14 days: 14 * 24 * 60 minutes.
    EXPECT_EQ(o.minutes, 20160);
  }
  EXPECT_FALSE(app.ShowedComplete());
}

// A product sheet whose cancel happens after the registration reached the
// service (a service command had moved the page).
class RegisteredSheet : public ProductPropertySheet {
 public:
  // Sets the flag right before the base class handles the cancel, so that the handling already
  // finds the page moved.
  int PageCancelled() override {
    pageMovedFlag = 1;
    return ProductPropertySheet::PageCancelled();
  }
};

class RegisteredApp : public WizardApp {
 public:
  using WizardApp::WizardApp;
  // Replaces just the sheet; the start-up around it stays that of WizardApp.
  std::unique_ptr<CMyPropertySheet> CreateSheet() override {
    return std::make_unique<RegisteredSheet>();
  }
};

// Takes the same route as the "TollFreeModem" row of IntroChoice, which ends without thanks. The
// one difference is the flag that RegisteredSheet sets, so the thanks come from it.
TEST_F(WizardAppTest, CancelAfterTheServiceGotTheRegistrationStillThanks) {
  RegisterInIntro(2);
  CancelSheet();
  bool thanked = false;
  script_.When("thanks", WithTemplate(kCompleteDialogId), [&](Dialog& d) {
    thanked = true;
    d.GetDlgItem(velko::ui::IDOK).Click();
  });
  RegisteredApp app(options_);
  EXPECT_EQ(Run(app), 1);
  EXPECT_TRUE(thanked);
  EXPECT_TRUE(app.ShowedComplete());
}

// Finishing by e-mail, to the closing words. A registration handed to the
// mail program has gone out: "Registration Complete". One saved to a file
// has reached no one yet: "Registration Saved" says where the file is and
// where it is to go, and nothing says the registration is complete.
struct EmailFinishRow {
  const char* name;
  bool mail;  // simple mail present; else the file is saved
};
void PrintTo(const EmailFinishRow& r, std::ostream* os) {
  *os << r.name;
}

class FinishingByEmail : public WizardAppTest,
                         public testing::WithParamInterface<EmailFinishRow> {};

TEST_P(FinishingByEmail, ClosesWithWordsThatAreTrue) {
  const EmailFinishRow& row = GetParam();
  // A mail program first on PATH takes the message when mail is on, and
  // shows that it was run when it is off.
  velko::settings::Settings mail = velko::settings::Current();
  mail.Set("MailEnabled", row.mail ? "1" : "0");
  mail.Set("MailFromAddress", "me@host.example");
  velko::settings::SetCurrent(mail);
  const velko::test::RecordingSendmail sendmail;
  const std::string saved = velko::shell::DataFolder() + "/../registration.txt";
  velko::ui::ScopedSaveFileHook save(
      [&](const velko::ui::SaveFileRequest&) { return std::optional<std::string>(saved); });
  RegisterInIntro(1);
  std::vector<std::string> texts;
  std::string caption;
  size_t pictures = 0;
  const int closing = row.mail ? kCompleteDialogId : kSavedDialogId;
  script_
      .When("sheet", IsSheet,
            [](Dialog& d) {
              auto& sheet = dynamic_cast<CMyPropertySheet&>(d);
              // The contact page: every edit and the country list filled in.
              Window page = sheet.GetActivePage()->GetWindow();
              for (Window w = page.FirstChild(); w; w = w.NextSibling()) {
                if (w.ClassName() == "Edit") w.SetText("Tester");
                if (w.ClassName() == "ComboBox") w.SetCurSel(0);
              }
              for (int i = 0; i < 3; ++i) sheet.PressButton(velko::ui::PSBTN_NEXT);
              EXPECT_EQ(sheet.GetActiveIndex(), 3);
              auto* method = dynamic_cast<RegPropPage*>(sheet.MethodPage());
              EXPECT_NE(method, nullptr);
              if (method != nullptr) {
                EXPECT_EQ(method->m_method, kMethodEmail);
              }
              sheet.PressButton(velko::ui::PSBTN_FINISH);
            })
      .When("closing words", WithTemplate(closing), [&](Dialog& d) {
        caption = d.GetWindow().Text();
        for (Window w = d.GetWindow().FirstChild(); w; w = w.NextSibling()) {
          if (w.ClassName() == "Static" && w.IsShown() && !w.Text().empty()) {
            texts.push_back(w.Text());
          }
        }
        if (auto* page = dynamic_cast<BasePropertyPage*>(&d)) {
          pictures = page->BitmapWindows().size();
        }
        d.GetDlgItem(velko::ui::IDOK).Click();
      });
  WizardApp app(options_);
  EXPECT_EQ(Run(app), 1);
  EXPECT_EQ(app.ShowedComplete(), row.mail);
  EXPECT_EQ(app.ShowedSaved(), !row.mail);
  EXPECT_EQ(pictures, 1u);
  EXPECT_TRUE(DataFileExists());
  EXPECT_EQ(sendmail.Ran(), row.mail) << "the mail program ran only with mail on";
  struct stat st {};
  EXPECT_EQ(::stat(saved.c_str(), &st) == 0, !row.mail) << saved;
  if (row.mail) {
    EXPECT_EQ(caption, "Registration Complete");
    EXPECT_EQ(texts, std::vector<std::string>{
                         "Thank you for registering your copy of Stonewarden Special Edition!"});
  } else {
    EXPECT_EQ(caption, "Registration Saved");
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "Thank you! Your registration of Stonewarden Special Edition is saved, but it "
                  "has not been sent yet.",
                  "The file " + std::filesystem::path(saved).lexically_normal().string() +
                      " has been saved.  Please EMail it to " +
                      velko::settings::Current().Get(velko::settings::kRegistrationEmailAddress)}));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, FinishingByEmail,
                         testing::Values(EmailFinishRow{"SavedFile", false},
                                         EmailFinishRow{"MailMessage", true}),
                         [](const testing::TestParamInfo<EmailFinishRow>& r) {
                           return std::string(r.param.name);
                         });

// The printed forms from the intro's choice to "Registration Complete": the
// program's print view prints the form into the PDF file that the Print
// dialog chose.
class PrintedFormChoice : public WizardAppTest, public testing::WithParamInterface<ChoiceRow> {};

TEST_P(PrintedFormChoice, FinishPrintsTheFormAndShowsRegistrationComplete) {
  const ChoiceRow& row = GetParam();
  const std::string pdf = velko::shell::DataFolder() + "/../" + row.name + ".pdf";
  setenv("CUPS_SERVER", (pdf + "-no-cups.sock").c_str(), 1);  // not the machine's CUPS
  // Answers the Print dialog with the PDF path. The hook also notes each request, and the count in
  // dialog.seen shows below that the user was asked once.
  velko::print::ScopedPrintDialogHook dialog([&](const velko::print::PrintDialogRequest&) {
    return std::optional<velko::print::PrintTarget>({"", pdf});
  });
  RegisterInIntro(row.entry);
  bool viewDuringTheRun = false;
  script_
      .When("sheet", IsSheet,
            [&](Dialog& d) {
              // Has to be read during the run: the view exists while the sheet is open but stays
              // hidden, and it is gone when the program object is.
              viewDuringTheRun = PrintView != nullptr && !PrintView->GetWindow().IsVisible();
              auto& sheet = dynamic_cast<CMyPropertySheet&>(d);
              Window page = sheet.GetActivePage()->GetWindow();
              for (Window w = page.FirstChild(); w; w = w.NextSibling()) {
                if (w.ClassName() == "Edit") w.SetText("Tester");
                if (w.ClassName() == "ComboBox") w.SetCurSel(0);
              }
              for (int i = 0; i < 3; ++i) sheet.PressButton(velko::ui::PSBTN_NEXT);
              EXPECT_EQ(sheet.SelectedMethod(), row.method);
              sheet.PressButton(velko::ui::PSBTN_FINISH);
            })
      .When("thanks", WithTemplate(kCompleteDialogId),
            [](Dialog& d) { d.GetDlgItem(velko::ui::IDOK).Click(); });
  {
    // The inner block destroys the program before the checks that follow. PrintView is null only
    // after that, and the PDF is read when printing is over.
    WizardApp app(options_);
    EXPECT_EQ(Run(app), 1);
    EXPECT_TRUE(app.ShowedComplete());
    EXPECT_EQ(dialog.seen.size(), 1u);
  }
  EXPECT_TRUE(viewDuringTheRun) << "the start-up made the hidden print view";
  EXPECT_EQ(PrintView, nullptr) << "the view ends with the program";
  std::string error;
  const auto pages = velko::test::ReadPdfWords(pdf, error);
  // Without pages there is nothing to look into, so the test stops here and shows the reader's
  // error.
  ASSERT_TRUE(pages) << error;
  ASSERT_EQ(pages->size(), 1u);
  const velko::test::PdfPage& page = pages->front();
  EXPECT_FALSE(page.Find("<FNAM>").empty());
  EXPECT_FALSE(page.Find("Tester").empty());
  EXPECT_FALSE(page.Find("<PROD>").empty());
  EXPECT_TRUE(page.Find("<_BRR>").empty());
  // The fax-back form has its header, the mail-back form its fold marks.
  const bool mailBack = row.method == kMethodMailBackForm;
  // For the fax-back form mailBack is false, so "Please" must be found; for the mail-back form it
  // is true, so the search must come up empty. "Fold" is the other way round, with two marks or
  // none.
  EXPECT_EQ(page.Find("Please").empty(), mailBack);
  EXPECT_EQ(page.Find("Fold").size(), mailBack ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, PrintedFormChoice,
                         testing::Values(ChoiceRow{"FaxBackForm", 3, kMethodFaxBackForm},
                                         ChoiceRow{"MailBackForm", 4, kMethodMailBackForm}),
                         [](const testing::TestParamInfo<ChoiceRow>& r) {
                           return std::string(r.param.name);
                         });

// The whole road as a user takes it: the intro choice, typing into the
// question pages, Next to the method page, a different method there, Back
// and forward again, then cancelling. What was typed and chosen survives
// every move, the preselection is not applied a second time, and the buttons
// and captions follow the page.
TEST_F(WizardAppTest, WalkThroughThePagesToTheMethodPageAndBack) {
  RegisterInIntro(3);  // "Fax Back Form"
  script_.Whenever("cancel choices", WithTemplate(CancelRegistrationDialog::kTemplateId),
                   [](Dialog& d) { d.SendCommand(CancelRegistrationDialog::kNeverRegister); });
  struct Seen {
    std::string caption;
    unsigned buttons;
    bool nextShown, finishShown;
  };
  std::vector<Seen> seen;
  std::string firstNameAfterBack, countryAfterBack, checkedAfterReturn, numberAfterReturn;
  bool modemOptionsShownAfterReturn = false;
  bool faxCheckedAtFirst = false, modemOptionsShownAtFirst = true;
  script_.When("sheet", IsSheet, [&](Dialog& d) {
    auto& sheet = dynamic_cast<CMyPropertySheet&>(d);
    velko::test::WizardDriver wizard(sheet, velko::test::WizardDriver::kAlreadyOpen);
    auto control = [&](int id) { return wizard.Control(id); };
    auto press = [&](int id) {
      wizard.Press(id);
      seen.push_back({sheet.GetWindow().Text(), sheet.WizardButtons(),
                      sheet.GetDlgItem(velko::ui::ID_WIZNEXT).IsVisible(),
                      sheet.GetDlgItem(velko::ui::ID_WIZFINISH).IsVisible()});
    };
    wizard.FillContactPage();
    press(velko::ui::ID_WIZNEXT);        // to the second page
    press(velko::ui::ID_WIZNEXT);        // to the third page
    control(kContactYesButton).Click();  // "Yes"
    press(velko::ui::ID_WIZNEXT);        // to the method page
    faxCheckedAtFirst = control(kFaxBackButton).Check() == velko::ui::BST_CHECKED;
    modemOptionsShownAtFirst = control(kModemFrame).IsVisible();
    control(kModemButton).Click();
    press(velko::ui::ID_WIZBACK);  // the third page again
    press(velko::ui::ID_WIZBACK);  // the second
    press(velko::ui::ID_WIZBACK);  // the first
    firstNameAfterBack = control(kFirstNameEdit).Text();
    countryAfterBack = control(kCountryList).Text();
    press(velko::ui::ID_WIZNEXT);
    press(velko::ui::ID_WIZNEXT);
    press(velko::ui::ID_WIZNEXT);  // the method page once more
    for (int id : {kModemButton, kEmailButton, kMailBackButton, kFaxBackButton}) {
      if (control(id).Check() == velko::ui::BST_CHECKED) checkedAfterReturn += control(id).Text();
    }
    numberAfterReturn = control(kNumberEdit).Text();
    modemOptionsShownAfterReturn = control(kModemFrame).IsVisible();
    sheet.GetDlgItem(velko::ui::IDCANCEL).Click();
  });
  WizardApp app(options_);
  EXPECT_EQ(Run(app), 1);
  EXPECT_EQ(app.chosenMethod_, kMethodFaxBackForm);

  const std::string contact = "Lumbervale Stonewarden Special Edition Contact Information";
  const std::string more = "Lumbervale Stonewarden Special Edition Additional Information";
  const unsigned backNext = velko::ui::PSWIZB_BACK | velko::ui::PSWIZB_NEXT;
  const unsigned backFinish = velko::ui::PSWIZB_BACK | velko::ui::PSWIZB_FINISH;
  const std::vector<std::pair<std::string, unsigned>> expected = {
      {more, backNext}, {more, backNext}, {"Registration Method", backFinish},
      {more, backNext}, {more, backNext}, {contact, velko::ui::PSWIZB_NEXT},
      {more, backNext}, {more, backNext}, {"Registration Method", backFinish},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].caption, expected[i].first);
    EXPECT_EQ(seen[i].buttons, expected[i].second);
    const bool finish = (expected[i].second & velko::ui::PSWIZB_FINISH) != 0;
    EXPECT_EQ(seen[i].finishShown, finish);
    EXPECT_EQ(seen[i].nextShown, !finish);
  }
  EXPECT_TRUE(faxCheckedAtFirst);
  EXPECT_FALSE(modemOptionsShownAtFirst);
  EXPECT_EQ(firstNameAfterBack, "Ann");
  EXPECT_EQ(countryAfterBack, "CANADA");
  EXPECT_EQ(checkedAfterReturn, "Modem (toll free)");
  EXPECT_TRUE(modemOptionsShownAfterReturn);
  EXPECT_EQ(numberAfterReturn, velko::settings::Current().Get(velko::settings::kTollFreeNumber));
  EXPECT_FALSE(app.ShowedComplete());
  // The cancel kept what was entered.
  EXPECT_TRUE(DataFileExists());
}

// The result is what DoModal has to return: 1 for Enter, which asks for another method, and 2 for
// Esc, which reports success.
struct KeyRow {
  const char* name;
  bool enter;
  int result;
};
void PrintTo(const KeyRow& r, std::ostream* os) {
  *os << r.name;
}

// Tests the wait dialog on its own, without the program or a script.
class WaitDialogKeys : public velko::test::HomeTestWithParam<KeyRow> {};

TEST_P(WaitDialogKeys, AnswerBeforeTheButtonsShow) {
  velko::ui::EnsureApplication();
  WebWaitDialog wait(nullptr, kWebWaitDialogId, 60000);
  bool hidden = false;
  const bool enter = GetParam().enter;
  // DoModal blocks, so the key has to be arranged beforehand: a timer of 0 ms fires as soon as the
  // dialog's event loop runs. The locals captured by reference are still alive then.
  QTimer::singleShot(0, [&] {
    // Looked at before the key is sent, because the key ends the dialog.
    hidden = !wait.GetDlgItem(velko::ui::IDOK).IsShown() &&
             !wait.GetDlgItem(velko::ui::IDCANCEL).IsShown();
    if (enter) {
      wait.OnEnterKey();
    } else {
      wait.OnEscapeKey();
    }
  });
  EXPECT_EQ(wait.DoModal(), GetParam().result);
  EXPECT_TRUE(hidden);
  // The dialog closed straight from its waiting state, without going through the question.
  EXPECT_FALSE(wait.Asking());
  EXPECT_EQ(velko::ui::VisibleTopLevelWindows(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, WaitDialogKeys,
                         testing::Values(KeyRow{"EnterAsksForAnotherMethod", true, 1},
                                         KeyRow{"EscapeReportsSuccess", false, 2}),
                         [](const testing::TestParamInfo<KeyRow>& r) {
                           return std::string(r.param.name);
                         });

TEST_F(WizardAppTest, WhatOfTheSettingsFileIsNotUsedIsShownAtStartUp) {
  const std::string path = std::string(std::getenv("HOME")) + "/velko.conf";
  {
    // The inner block closes the stream, so the line is on disk before the settings are loaded.
    // The value of 5000 characters is over the limit of 4096 bytes that the message names.
    std::ofstream out(path);
    out << "RegistrationWebAddress=" << std::string(5000, 'w') << "\n";
  }
  ::setenv("VELKO_SETTINGS", path.c_str(), 1);
  // The variable has to be set during Load, as it names the file to read. It is removed right
  // afterwards, so later loads do not pick the file up.
  velko::settings::SetCurrent(velko::settings::Settings::Load());
  ::unsetenv("VELKO_SETTINGS");
  // Ends the intro as soon as it shows, so the run needs no script and the one message box comes
  // from the settings.
  options_.introShown = [](IntroDialog& intro) { intro.EndDialog(0); };
  WizardApp app(options_);
  velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
  EXPECT_FALSE(app.InitInstance());
  // Stops here if there is no box, since the next checks read the first entry.
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].caption, "Velko");
  EXPECT_EQ(boxes.seen[0].text, "The settings file \"" + path +
                                    "\", line 1: the value of RegistrationWebAddress is longer "
                                    "than 4096 bytes and is not used.");
}

TEST(WizardAppWithoutHome, RefusesToRunWithAClearMessage) {
  // Only root can switch to another user, so the test is skipped for anyone else.
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as a user without a home";
  velko::ui::EnsureApplication();
  // The outcome is packed into one string, which WithoutHome hands back for a single comparison
  // outside: the return value, the intro's result, then each message box with its caption and
  // text.
  const std::string seen = velko::test::WithoutHome(velko::test::kNobody, [] {
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    WizardApp app;
    std::string out = app.InitInstance() ? "true" : "false";
    out += " intro " + std::to_string(app.IntroResult());
    for (const auto& box : boxes.seen) out += " | " + box.caption + ": " + box.text;
    return out;
  });
  // The intro result of -1 shows that the refusal comes before the intro has given any answer. A
  // second message box would add another part to the string and fail the comparison.
  EXPECT_EQ(seen,
            "false intro -1 | Velko: There is no home folder for this user, so the registration "
            "cannot keep its files. Set HOME (or XDG_CONFIG_HOME and XDG_DATA_HOME) to a folder "
            "and start again.");
}

}  // namespace
