// The wizard as a screen reader and a keyboard meet it, in English and in
// German: each field is named after its label (the static before it), a
// required field says so, the method page's buttons are radio buttons with
// their captions, the focus shows, and the cancel choices have
// accelerators that leave their texts as they are.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <map>
#include <string>

#include "formats/FieldMap.h"
#include "platform/ui/Wizard.h"
#include "tests/support/ShownIn.h"
#include "tests/support/UiFixture.h"
#include "tests/support/WizardDriver.h"
#include "wizard/CancelRegistration.h"
#include "wizard/PageTemplates.h"
#include "wizard/ProductPropertySheet.h"

using namespace velko::ui;
using namespace velko::wizard;
using namespace velko::formats;

namespace {

struct Label {
  std::string english, german;
};

// The name each field's label gives it, page by page (the id 1183 is the
// PC count list on the page of interests).
const std::map<int, std::map<int, Label>> kFieldNames = {
    {0,
     {{kFirstNameEdit, {"First Name", "Vorname"}},
      {kLastNameEdit, {"Last Name", "Nachname"}},
      {kCompanyEdit, {"Company", "Firma"}},
      {kTitleEdit, {"Title", "Titel"}},
      {kAddress1Edit, {"Address 1", "Adresse 1"}},
      {kAddress2Edit, {"Address 2", "Adresse 2"}},
      {kCityEdit, {"City", "Ort"}},
      {kStateEdit, {"Province/State", "Bundesland"}},
      {kZipEdit, {"ZIP", "PLZ"}},
      {kCountryList, {"Country", "Land"}},
      {kEmailEdit, {"E-Mail", "E-Mail"}},
      {kPhoneEdit, {"Phone", "Telefon"}},
      {kFaxEdit, {"Fax", "Fax"}}}},
    {1,
     {{kPurchaseList,
       {"Where do you typically purchase software?", "Wo kaufen Sie meistens Software?"}},
      {kExperienceList,
       {"How do you categorize your computer experience?",
        "Wie schätzen Sie Ihre Computererfahrung ein?"}},
      {kOsOtherEdit, {"Other", "Andere"}},
      {kOrganizationList,
       {"How would you describe your oganization?",
        "Wie würden Sie Ihre Organisation beschreiben?"}},
      {kPcCountList,
       {"How  many PCs do you have in your organization?",
        "Wie viele PCs gibt es in Ihrer Organisation?"}}}},
    {2,
     {{kMagazineList,
       {"Which is your favorite computer magazine?", "Ihre liebste Computerzeitschrift?"}},
      {kCommentsEdit,
       {"Please add any comments or new feature requests.",
        "Hier ist Platz für Anmerkungen und Wünsche."}}}},
    {3,
     {{kPortList, {"Select a modem port", "Modemanschluss"}},
      {kPrefixEdit,
       {"Enter any necessary dialing prefix such as a 9 to get an outside line",
        "Vorwahl für eine Amtsleitung, falls nötig (etwa 0)"}},
      {kLocationList, {"Select your location below", "Wählen Sie Ihren Standort"}},
      {kNumberEdit,
       {"The following number will be called.  Enter any country codes or prefixes needed.",
        "Diese Nummer wird gewählt.  Ergänzen Sie nötige Landes- oder Ortsvorwahlen."}}}},
};

const std::map<int, Label> kMethodNames = {
    {kModemButton, {"Modem (toll free)", "Modem (gebührenfrei)"}},
    {kEmailButton, {"EMail", "E-Mail"}},
    {kMailBackButton, {"Print Mail Back Form", "Postformular drucken"}},
    {kFaxBackButton, {"Print Fax Back Form", "Faxformular drucken"}},
};

std::string Of(const Label& label, bool german) {
  return german ? label.german : label.english;
}

std::string Accessible(QWidget* w, QAccessible::Text what) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
  return face != nullptr ? face->text(what).toStdString() : std::string();
}

class AccessibleTest : public UiTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    velko::test::ResetPageFlags();
    language = std::make_unique<velko::test::ShownIn>(GetParam());
    german = std::string(GetParam()) == "de";
    // English is the kit's own language: no catalog stands for it.
    ASSERT_EQ(language->Language(), german ? "de" : "");
  }
  void TearDown() override {
    if (sheet.HasWindow()) sheet.DestroyWindow();
    language.reset();
    UiTest::TearDown();
  }
  std::unique_ptr<velko::test::ShownIn> language;
  bool german = false;
  ProductPropertySheet sheet;
};

TEST_P(AccessibleTest, EveryFieldIsNamedByItsLabelAndARequiredOneSaysSo) {
  velko::test::WizardDriver driver(sheet);
  for (const auto& [page, names] : kFieldNames) {
    sheet.SetActivePage(page);
    ASSERT_EQ(sheet.GetActiveIndex(), page);
    for (const auto& [id, label] : names) {
      SCOPED_TRACE("page " + std::to_string(page) + ", control " + std::to_string(id));
      Window control = driver.Control(id);
      ASSERT_TRUE(control);
      EXPECT_EQ(control.AccessibleName(), Of(label, german));
      // What a screen reader reads: an edit by its name; a list, read by
      // its value on this desktop, by the label that names it.
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control.widget());
      ASSERT_NE(face, nullptr);
      if (control.ClassName() == "Edit") {
        EXPECT_EQ(face->text(QAccessible::Name).toStdString(), Of(label, german));
      }
      const auto labels = face->relations(QAccessible::Label);
      ASSERT_EQ(labels.size(), 1);
      auto* named = qobject_cast<QLabel*>(labels[0].first->object());
      ASSERT_NE(named, nullptr);
      EXPECT_EQ(named->buddy(), control.widget());
      // The label is the control's buddy: Alt and its letter, and the
      // label relation a screen reader follows, lead to the control.
      bool buddy = false;
      for (QLabel* l : sheet.GetActivePage()->GetWindow().widget()->findChildren<QLabel*>()) {
        buddy = buddy || l->buddy() == control.widget();
      }
      EXPECT_TRUE(buddy);
      FieldRule rule;
      const bool required = sheet.LookupFieldRule(id, rule) && (rule.flags & RuleRequired) != 0;
      EXPECT_EQ(control.AccessibleDescription(),
                required ? (german ? "Pflichtfeld" : "required") : "");
    }
  }
}

TEST_P(AccessibleTest, TheMethodPageReadsItsChoicesAndShowsWhereTheFocusIs) {
  velko::test::WizardDriver driver(sheet);
  sheet.SetActivePage(3);
  ASSERT_EQ(sheet.GetActiveIndex(), 3);
  for (const auto& [id, label] : kMethodNames) {
    QWidget* button = driver.Control(id).widget();
    ASSERT_NE(qobject_cast<QRadioButton*>(button), nullptr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::RadioButton);
    EXPECT_EQ(face->text(QAccessible::Name).toStdString(), Of(label, german));
    EXPECT_EQ(face->text(QAccessible::Description).toStdString(),
              german ? "Art der Registrierung" : "Select Registration Method");
    EXPECT_EQ(face->state().checked, driver.Control(id).Check() == BST_CHECKED);
  }
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(driver.Control(kModemButton).widget())
                  ->state()
                  .checked);
  // The focus rectangle: the e-mail button drawn with and without the
  // focus differs.
  QWidget* email = driver.Control(kEmailButton).widget();
  QApplication::setActiveWindow(sheet.GetWindow().widget());
  driver.Control(kModemButton).SetFocus();
  const QImage without = email->grab().toImage();
  email->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(email->hasFocus());
  const QImage with = email->grab().toImage();
  EXPECT_NE(with, without) << "no focus rectangle on the radio button";
}

TEST_P(AccessibleTest, TheFocusComesToTheMethodThatIsChecked) {
  sheet.SetPreselectedMethod(1);
  velko::test::WizardDriver driver(sheet);
  driver.FillContactPage();
  for (int i = 0; i < 3; ++i) driver.Next();
  ASSERT_EQ(sheet.GetActiveIndex(), 3);
  ASSERT_EQ(driver.Control(kEmailButton).Check(), BST_CHECKED);
  QWidget* focus = sheet.GetWindow().widget()->focusWidget();
  EXPECT_EQ(focus, driver.Control(kEmailButton).widget())
      << (focus ? focus->metaObject()->className() : "no focus");
}

// The answer the cancel choices get from Alt and the letter, the shown
// and the kept captions of their buttons.
struct Choices {
  int result = -1;
  bool active = false;
  std::map<int, std::string> shown, kept, names;
};

Choices PressInCancelChoices(Qt::Key letter) {
  Choices c;
  CancelRegistrationDialog dialog(nullptr, CancelRegistrationDialog::kTemplateId, "KVRA",
                                  "Stonewarden", 20160);
  QTimer::singleShot(0, [&] {
    QWidget* w = dialog.GetWindow().widget();
    w->activateWindow();
    c.active = QTest::qWaitForWindowActive(w, 2000);
    for (int id : {CancelRegistrationDialog::kRegisterNow, CancelRegistrationDialog::kNeverRegister,
                   CancelRegistrationDialog::kRemindInTwoWeeks}) {
      Window b = dialog.GetDlgItem(id);
      c.shown[id] = qobject_cast<QAbstractButton*>(b.widget())->text().toStdString();
      c.kept[id] = b.Text();
      c.names[id] = Accessible(b.widget(), QAccessible::Name);
    }
    QTest::keyClick(w, letter, Qt::AltModifier);
    // An accelerator clicks its button as the mouse does, a moment later.
    QTest::qWait(400);
    // A letter that is no accelerator leaves the dialog up.
    if (dialog.HasWindow() && dialog.GetWindow().IsVisible()) dialog.EndDialog(-2);
  });
  c.result = dialog.DoModal();
  return c;
}

TEST_P(AccessibleTest, TheCancelChoicesHaveAcceleratorsThatChangeNoText) {
  using D = CancelRegistrationDialog;
  const Choices never = PressInCancelChoices(Qt::Key_N);
  ASSERT_TRUE(never.active) << "the dialog never took the keyboard";
  EXPECT_EQ(never.result, D::kNeverRegister);
  if (german) {
    EXPECT_EQ(never.shown.at(D::kRegisterNow), "&Jetzt registrieren");
    EXPECT_EQ(never.shown.at(D::kNeverRegister), "&Nie registrieren");
    EXPECT_EQ(never.shown.at(D::kRemindInTwoWeeks), "In zwei &Wochen erinnern");
    EXPECT_EQ(never.names.at(D::kRegisterNow), "Jetzt registrieren");
    EXPECT_EQ(PressInCancelChoices(Qt::Key_J).result, D::kRegisterNow);
  } else {
    EXPECT_EQ(never.shown.at(D::kRegisterNow), "&Register Now");
    EXPECT_EQ(never.shown.at(D::kNeverRegister), "&Never Register");
    EXPECT_EQ(never.shown.at(D::kRemindInTwoWeeks), "Remind Me in &Two Weeks");
    EXPECT_EQ(never.names.at(D::kRemindInTwoWeeks), "Remind Me in Two Weeks");
    EXPECT_EQ(PressInCancelChoices(Qt::Key_R).result, D::kRegisterNow);
  }
  // What the dialog keeps (and any code reads) is the text without them.
  EXPECT_EQ(never.kept.at(D::kRegisterNow), "Register Now");
  EXPECT_EQ(never.kept.at(D::kNeverRegister), "Never Register");
  EXPECT_EQ(never.kept.at(D::kRemindInTwoWeeks), "Remind Me in Two Weeks");
  EXPECT_EQ(PressInCancelChoices(Qt::Key_Q).result, -2) << "Alt+Q is no choice";
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleTest, testing::Values("en", "de"),
                         [](const testing::TestParamInfo<const char*>& row) {
                           return std::string(row.param);
                         });

}  // namespace
