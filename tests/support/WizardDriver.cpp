#include "tests/support/WizardDriver.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <QWidget>

#include "platform/ui/Ui.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/PageTemplates.h"
#include "wizard/RegPropPage.h"

using namespace velko::wizard;

namespace velko::test {

WizardDriver::WizardDriver(CMyPropertySheet& sheet, Opening opening)
    : sheet_(sheet), opened_(opening == kOpen) {
  if (opened_) {
    EXPECT_TRUE(sheet_.Create());
    sheet_.GetWindow().BringToFront();
  }
}

WizardDriver::~WizardDriver() {
  // A sheet passed in as kAlreadyOpen stays open, since whoever opened it also closes it.
  if (opened_) sheet_.DestroyWindow();
}

ui::Window WizardDriver::Control(int id) const {
  return sheet_.GetActivePage()->GetDlgItem(id);
}

int WizardDriver::Page() const {
  return sheet_.GetActiveIndex();
}

void WizardDriver::Type(int id, const std::string& text) {
  QWidget* target = Control(id).widget();
  // The assertion leaves only Type itself: FillContactPage goes on with its next field after a
  // failure here.
  ASSERT_NE(target, nullptr) << "no control " << id;
  target->setFocus();
  QTest::keyClicks(target, QString::fromStdString(text));
}

void WizardDriver::Select(int id, const std::string& entry) {
  ui::Window w = Control(id);
  // With -1 the search starts at the first entry.
  const int index = w.FindStringExact(-1, entry);
  ASSERT_NE(index, ui::CB_ERR) << entry;
  w.SetCurSel(index);
}

void WizardDriver::Press(int buttonId) {
  sheet_.GetDlgItem(buttonId).Click();
}

void WizardDriver::Next() {
  Press(ui::ID_WIZNEXT);
}
void WizardDriver::Back() {
  Press(ui::ID_WIZBACK);
}
void WizardDriver::Finish() {
  Press(ui::ID_WIZFINISH);
}
void WizardDriver::Cancel() {
  Press(ui::IDCANCEL);
}

void WizardDriver::FillContactPage() {
  Type(velko::wizard::kFirstNameEdit, "Ann");
  Type(velko::wizard::kLastNameEdit, "Smith");
  Type(velko::wizard::kAddress1Edit, "1 Main Street");
  Type(velko::wizard::kCityEdit, "Springfield");
  Type(velko::wizard::kStateEdit, "IL");
  Type(velko::wizard::kZipEdit, "62701");
  Select(velko::wizard::kCountryList, "CANADA");
  Type(velko::wizard::kPhoneEdit, "555-0100");
}

void ResetPageFlags() {
  BasePropertyPage::CancelInProgress = 0;
  RegPropPage::PreselectPending = 1;
}

}  // namespace velko::test
