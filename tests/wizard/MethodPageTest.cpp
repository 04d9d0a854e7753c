// The registration-method page on both templates, hosted by a small wizard
// sheet (a question page, then the method page), with real widgets on the
// offscreen platform.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings/Settings.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Ui.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/PageTemplates.h"
#include "wizard/RegPropPage.h"

#include "tests/support/HomeTest.h"

namespace {

using velko::ui::BST_CHECKED;
using velko::ui::Window;
using namespace velko::wizard;

// These differ from each other and from the directory's own toll-free number, 1-800-555-0142, so
// the text in the number edit shows which source it came from.
constexpr char kTollFree[] = "1-800-555-0100";
constexpr char kDirect[] = "1-503-555-0111";

// A sheet of two pages: index 0 is the question page, index 1 the method page under test. Having a
// page in front lets the tests enter the method page with Next, leave it with Back and enter it
// again.
class MethodSheet : public CMyPropertySheet {
 public:
  explicit MethodSheet(int16_t methodTemplate) {
    // Done before the sheet can create the question page, which is given nothing but a template
    // id.
    RegisterQuestionPageTemplates();
    AddOwnedPage(std::make_unique<CMyPropertyPageAny>(kOffersPageId));
    auto page = std::make_unique<RegPropPage>(methodTemplate);
    // Taken before the move below, which leaves `page` empty.
    method = page.get();
    SetMethodPage(std::move(page));
  }
  // Not owned: the sheet holds the page, so this is good only as long as the sheet lives.
  RegPropPage* method;
};

// Selects entry `index` of a combo box as the user would.
void Choose(RegPropPage& page, int comboId, int index) {
  // The selection is set first and the change notice sent by hand after it, so the page's handler
  // reads the new entry.
  page.GetDlgItem(comboId).SetCurSel(index);
  page.SendCommand(comboId, velko::ui::CBN_SELCHANGE);
}

void ChooseText(RegPropPage& page, int comboId, const std::string& text) {
  Window combo = page.GetDlgItem(comboId);
  // A start of -1 searches from the first entry.
  const int index = combo.FindStringExact(-1, text);
  // A failed ASSERT leaves only this helper, not the test that called it; it keeps a text that was
  // not found from being chosen as index -1.
  ASSERT_GE(index, 0) << text;
  Choose(page, comboId, index);
}

std::vector<std::string> Entries(const Window& combo) {
  std::vector<std::string> out;
  for (int i = 0; i < combo.GetCount(); ++i) out.push_back(combo.GetLBText(i));
  return out;
}

class MethodPageTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    velko::ui::EnsureApplication();
    velko::settings::Settings s;
    // Put in place before a sheet is opened, so the page finds these numbers and not the defaults.
    s.Set(std::string(velko::settings::kTollFreeNumber), kTollFree);
    s.Set(std::string(velko::settings::kDirectDialNumber), kDirect);
    velko::settings::SetCurrent(std::move(s));
    // This flag is static and goes to 0 once a preselection has been applied. Without setting it
    // again, a test would depend on those run before it.
    RegPropPage::PreselectPending = 1;
  }
  void TearDown() override {
    // `sheet_` is null if the test never called Open. The window is destroyed while the sheet
    // object still exists.
    if (sheet_ && sheet_->HasWindow()) sheet_->DestroyWindow();
    sheet_.reset();
    // Checked after the sheet is gone, so a window left behind fails the test that left it and not
    // a later one.
    EXPECT_EQ(velko::ui::VisibleTopLevelWindows(), 0);
  }

  // Opens the sheet and moves to the method page.
  RegPropPage& Open(int16_t methodTemplate, int preselect = -1) {
    sheet_ = std::make_unique<MethodSheet>(methodTemplate);
    // A negative value means that the intro made no choice. The choice is handed over before Next,
    // as the page applies it on being entered.
    if (preselect >= 0) sheet_->SetPreselectedMethod(preselect);
    EXPECT_TRUE(sheet_->Create());
    sheet_->PressButton(velko::ui::PSBTN_NEXT);
    // An EXPECT, since ASSERT returns without a value and cannot be used in a function that
    // returns a reference.
    EXPECT_EQ(sheet_->GetActiveIndex(), 1);
    return *sheet_->method;
  }

  // The page's controls that the table below speaks of, by name.
  std::map<std::string, Window> Controls() const {
    RegPropPage& page = *sheet_->method;
    std::map<std::string, Window> c = {
        {"modemFrame", page.GetDlgItem(kModemFrame)},
        {"prefix", page.GetDlgItem(kPrefixEdit)},
        {"location", page.GetDlgItem(kLocationList)},
        {"numberFrame", page.GetDlgItem(kNumberFrame)},
        {"number", page.GetDlgItem(kNumberEdit)},
        {"ports", page.GetDlgItem(kPortList)},
        {"countries", page.GetDlgItem(kCountryMenu)},
        {"cities", page.GetDlgItem(kCityMenu)},
        {"numberMenu", page.GetDlgItem(kNumberMenu)},
    };
    // These labels are looked up by their text, which must match the template to the letter, with
    // the two blanks after "called.". A label that is not found gets no entry in the map and so
    // counts as not shown.
    const std::map<std::string, std::string> labels = {
        {"prefixText", "Enter any necessary dialing prefix such as a 9 to get an outside line"},
        {"numberText",
         "The following number will be called.  Enter any country codes or prefixes needed."},
        {"portLabel", "Select a modem port"},
        {"locationLabel", "Select your location below"},
    };
    // Walks the page's direct children. The class check keeps a control of another kind with the
    // same text from being taken for the label.
    for (Window w = page.GetWindow().FirstChild(); w; w = w.NextSibling()) {
      for (const auto& [name, text] : labels) {
        if (w.ClassName() == "Static" && w.Text() == text) c[name] = w;
      }
    }
    return c;
  }

  // Names of the controls above that are shown now, in name order.
  std::vector<std::string> Shown() const {
    std::vector<std::string> shown;
    for (const auto& [name, w] : Controls()) {
      // A control that the open template does not have must be skipped before it is asked whether
      // it is shown.
      if (w && w.IsShown()) shown.push_back(name);
    }
    return shown;
  }

  // Reads the edit whether it is shown or not; several tests rely on the number being set while
  // the modem options are hidden.
  std::string NumberText() const { return sheet_->method->GetDlgItem(kNumberEdit).Text(); }

  std::unique_ptr<MethodSheet> sheet_;
};

using Names = std::vector<std::string>;
// Shown() returns names in the map's key order, so each of these lists must be sorted the same way
// or the comparison fails.
const Names kModem107 = {"location", "locationLabel", "modemFrame", "prefix", "prefixText"};
// The outside location adds the number edit and its label to the list above. In the same way,
// kModem108Other adds the edit, its label and the number menu to kModem108.
const Names kModem107Outside = {"location",   "locationLabel", "modemFrame", "number",
                                "numberText", "prefix",        "prefixText"};
const Names kModem108 = {"cities",    "countries", "locationLabel", "modemFrame",
                         "portLabel", "ports",     "prefix",        "prefixText"};
const Names kModem108Other = {"cities", "countries",  "locationLabel", "modemFrame",
                              "number", "numberMenu", "numberText",    "portLabel",
                              "ports",  "prefix",     "prefixText"};

struct ChoiceCase {
  const char* name;
  int16_t templateId;
  // Runs once the page is open. An empty function tests the state in which the page comes up.
  std::function<void(RegPropPage&)> choose;
  Names shown;
  // The number edit's text.
  std::string number;
};

// The parameter comes through WithParamInterface because MethodPageTest already brings in gtest's
// Test class; TestWithParam would add a second one.
class WhatEachChoiceShows : public MethodPageTest,
                            public testing::WithParamInterface<ChoiceCase> {};

TEST_P(WhatEachChoiceShows, ShowsTheModemOptionsItNeeds) {
  const ChoiceCase& c = GetParam();
  RegPropPage& page = Open(c.templateId);
  c.choose(page);
  EXPECT_EQ(Shown(), c.shown);
  EXPECT_EQ(NumberText(), c.number);
  // The frame itself stays hidden even when the number controls are shown.
  EXPECT_FALSE(page.GetDlgItem(kNumberFrame).IsShown());
}

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

// The methods other than modem hide all the modem options but leave the number as it was, so they
// expect an empty list and still a number. On the first template the number comes from the
// settings, on the menu template from the directory row.
INSTANTIATE_TEST_SUITE_P(
    Table, WhatEachChoiceShows,
    testing::Values(
        ChoiceCase{"TollFree107", kMethodPageId, [](RegPropPage&) {}, kModem107, kTollFree},
        ChoiceCase{"Outside107", kMethodPageId, [](RegPropPage& p) { Choose(p, kLocationList, 1); },
                   kModem107Outside, kDirect},
        ChoiceCase{"Email107",
                   kMethodPageId,
                   [](RegPropPage& p) { p.GetDlgItem(kEmailButton).Click(); },
                   {},
                   kTollFree},
        ChoiceCase{"MailBack107",
                   kMethodPageId,
                   [](RegPropPage& p) { p.GetDlgItem(kMailBackButton).Click(); },
                   {},
                   kTollFree},
        // The toll-free row of the directory puts its own number in the edit.
        ChoiceCase{"TollFreeCountry108", kMethodPageMenusId, [](RegPropPage&) {}, kModem108,
                   "1-800-555-0142"},
        ChoiceCase{"OtherCountry108", kMethodPageMenusId,
                   [](RegPropPage& p) { ChooseText(p, kCountryMenu, "Argentina"); }, kModem108Other,
                   "(54) 11 715825"},  // the first number of Buenos Aires in the shipped text
        ChoiceCase{"FaxBack108",
                   kMethodPageMenusId,
                   [](RegPropPage& p) { p.GetDlgItem(kFaxBackButton).Click(); },
                   {},
                   "1-800-555-0142"}),
    [](const testing::TestParamInfo<ChoiceCase>& row) { return std::string(row.param.name); });

TEST_F(MethodPageTest, PreselectionFromTheIntroAppliesOnce) {
  // E-mail chosen in the intro: checked, modem options hidden, number still set.
  RegPropPage& page = Open(kMethodPageId, kMethodEmail);
  EXPECT_EQ(page.GetDlgItem(kEmailButton).Check(), BST_CHECKED);
  // Method codes follow the buttons: 0 modem, 1 e-mail, 2 mail-back, 3 fax-back.
  EXPECT_EQ(page.m_method, 1);
  EXPECT_EQ(Shown(), Names{});
  EXPECT_EQ(NumberText(), kTollFree);
  // Cleared once the preselection is applied. This is what keeps the return to the page below from
  // checking e-mail again over the user's pick.
  EXPECT_EQ(RegPropPage::PreselectPending, 0);

  // The user picks the fax-back form, goes back and returns: the pick stays.
  page.GetDlgItem(kFaxBackButton).Click();
  EXPECT_EQ(page.m_method, 3);
  sheet_->PressButton(velko::ui::PSBTN_BACK);
  ASSERT_EQ(sheet_->GetActiveIndex(), 0);
  // The store is read after the page has been left: "1" for the form picked last, "0" for the
  // e-mail choice it replaced.
  EXPECT_EQ(sheet_->GetFieldStore().GetValue("_FBR").Text(), "1");
  EXPECT_EQ(sheet_->GetFieldStore().GetValue("_EMR").Text(), "0");
  // The hidden port list still gives its first port.
  EXPECT_EQ(sheet_->GetFieldStore().GetValue("CmDv").Text(), "Com1");
  sheet_->PressButton(velko::ui::PSBTN_NEXT);
  ASSERT_EQ(sheet_->GetActiveIndex(), 1);
  // The page was entered by the same Next as in Open, but the preselected e-mail no longer wins.
  EXPECT_EQ(page.GetDlgItem(kFaxBackButton).Check(), BST_CHECKED);
  EXPECT_NE(page.GetDlgItem(kEmailButton).Check(), BST_CHECKED);
  EXPECT_EQ(page.m_method, 3);
}

TEST_F(MethodPageTest, WebChoiceChecksTheModem) {
  RegPropPage& page = Open(kMethodPageId, kMethodWeb);
  // The page has no button for the web choice. Its code 4 stays in m_preselect, while the modem
  // button is checked and m_method becomes 0.
  EXPECT_EQ(page.m_preselect, 4);
  EXPECT_EQ(page.GetDlgItem(kModemButton).Check(), BST_CHECKED);
  EXPECT_EQ(page.m_method, 0);
  EXPECT_EQ(Shown(), kModem107);
}

TEST_F(MethodPageTest, ModemChoiceResetsTheNumberForTheLocation) {
  RegPropPage& page = Open(kMethodPageId);
  Choose(page, kLocationList, 1);
  EXPECT_EQ(page.m_tollFree, 0);
  // A typed number that is neither of the two in the settings, so the check below can see it being
  // replaced.
  page.GetDlgItem(kNumberEdit).SetText("00 44 20 7946 0000");
  page.GetDlgItem(kEmailButton).Click();
  EXPECT_EQ(Shown(), Names{});
  page.GetDlgItem(kModemButton).Click();
  EXPECT_EQ(page.m_method, 0);
  EXPECT_EQ(Shown(), kModem107Outside);
  // Choosing the modem again writes the number of the selected location, here the outside one, and
  // drops what was typed. The location itself is kept, so the number edit is shown again.
  EXPECT_EQ(NumberText(), kDirect);
  Choose(page, kLocationList, 0);
  EXPECT_EQ(page.m_tollFree, 1);
  EXPECT_EQ(NumberText(), kTollFree);
  EXPECT_EQ(Shown(), kModem107);
}

TEST_F(MethodPageTest, DirectoryMenusFollowCountryCityAndNumber) {
  RegPropPage& page = Open(kMethodPageMenusId);
  ASSERT_NE(page.Directory(), nullptr);
  // The same 162 countries that level 0 of the shipped directory lists.
  EXPECT_EQ(page.GetDlgItem(kCountryMenu).GetCount(), 162);
  EXPECT_EQ(page.GetDlgItem(kCountryMenu).Text(), "USA/Canada Toll Free");
  EXPECT_EQ(Entries(page.GetDlgItem(kCityMenu)), Names{"Anywhere in USA/Canada"});

  // A country whose first city has several numbers: its first number.
  ChooseText(page, kCountryMenu, "Argentina");
  // Choosing a country refills the city menu and selects its first city, which in turn refills the
  // numbers and puts the first into the edit.
  EXPECT_EQ(page.GetDlgItem(kCityMenu).Text(), "Buenos Aires");
  // The same window is read again after each refill below, so the page has to change the entries
  // of this combo box and not replace the control.
  Window numbers = page.GetDlgItem(kNumberMenu);
  // The shipped text lists three numbers for Buenos Aires, one for Cordoba.
  EXPECT_EQ(Entries(numbers), (Names{"(54) 11 715825", "(54) 11 242141", "(54) 11 313311"}));
  EXPECT_EQ(NumberText(), "(54) 11 715825");
  // Another number of the menu replaces it.
  Choose(page, kNumberMenu, 2);
  // Index 2 is the third number. Choosing it changes the edit only, with no refill of the menus.
  EXPECT_EQ(NumberText(), "(54) 11 313311");
  // Another city: its numbers, the first one in the edit.
  ChooseText(page, kCityMenu, "Cordoba");
  EXPECT_EQ(Entries(numbers), Names{"(54) 351 555942"});
  EXPECT_EQ(NumberText(), "(54) 351 555942");

  // A city listed with no number gives an empty number.
  ChooseText(page, kCountryMenu, "Germany");
  EXPECT_EQ(page.GetDlgItem(kCityMenu).Text(), "Augsburg");
  EXPECT_EQ(Entries(numbers), Names{""});
  // The Cordoba number must not stay behind in the edit.
  EXPECT_EQ(NumberText(), "");

  // Back to the toll-free country: the number area hides again.
  Choose(page, kCountryMenu, 0);
  EXPECT_EQ(Shown(), kModem108);
  EXPECT_EQ(NumberText(), "1-800-555-0142");
}

TEST_F(MethodPageTest, SelectMethodIgnoresCodesWithoutAButton) {
  RegPropPage& page = Open(kMethodPageId, kMethodFaxBackForm);
  page.SetPreselect(5);
  page.SetPreselect(-1);
  // 5 and -1 are out of range and leave the earlier value. Code 4 is accepted here, as the web
  // choice shows, although SelectMethod ignores it.
  EXPECT_EQ(page.m_preselect, kMethodFaxBackForm);
  page.SelectMethod(2);
  EXPECT_EQ(page.m_method, 2);
  EXPECT_EQ(page.GetCheckedMethod(), 2);
  page.SelectMethod(4);
  page.SelectMethod(-1);
  // Neither 4 nor -1 has a button, so both calls leave the method, and the checked button below,
  // at 2.
  EXPECT_EQ(page.m_method, 2);
  EXPECT_EQ(page.GetDlgItem(kMailBackButton).Check(), BST_CHECKED);
  // Clears the buttons from code, which does not count as a choice by the user: GetCheckedMethod
  // reads the buttons and finds none, while m_method keeps the last method chosen.
  for (int id : {kModemButton, kEmailButton, kMailBackButton, kFaxBackButton}) {
    page.GetDlgItem(id).SetCheck(velko::ui::BST_UNCHECKED);
  }
  EXPECT_EQ(page.GetCheckedMethod(), -1);
  EXPECT_EQ(page.m_method, 2);
}

// The inside rule of ShowFrameGroup on a dialog of its own: left and top
// edges count, right and bottom edges do not.
TEST(ShowFrameGroup, ShowsWhatLiesWhollyInsideTheFrame) {
  velko::ui::EnsureApplication();
  using velko::ui::ControlTemplate;
  constexpr uint32_t kShown = velko::ui::WS_CHILD | velko::ui::WS_VISIBLE;
  velko::ui::DialogTemplate t;
  t.cx = 200;
  t.cy = 100;
  // After the id come left, top, width and height. Frame 10 spans 10 to 110 across and 10 to 70
  // down. Control 11 starts on its top left corner and is inside; 12 ends at 90 + 20 = 110 and 14
  // at 62 + 8 = 70, on the edges that do not count, so both are outside.
  t.controls = {
      ControlTemplate{"Button", "", 10, 10, 10, 100, 60, kShown | velko::ui::BS_GROUPBOX, 0, {}},
      ControlTemplate{"Static", "corner", 11, 10, 10, 20, 8, kShown, 0, {}},
      ControlTemplate{"Static", "on right edge", 12, 90, 20, 20, 8, kShown, 0, {}},
      ControlTemplate{"Button", "", 13, 20, 30, 40, 20, kShown | velko::ui::BS_GROUPBOX, 0, {}},
      ControlTemplate{"Static", "on bottom edge", 14, 30, 62, 20, 8, kShown, 0, {}},
      ControlTemplate{"Static", "outside", 15, 150, 20, 20, 8, kShown, 0, {}},
  };
  velko::ui::Dialog dialog(t);
  ASSERT_TRUE(dialog.Create());
  // Lists the ids from 10 to 15 that are shown now, in rising order, so one comparison also proves
  // that the other controls were left alone.
  auto shown = [&] {
    std::vector<int> ids;
    for (int id = 10; id <= 15; ++id) {
      if (dialog.GetDlgItem(id).IsShown()) ids.push_back(id);
    }
    return ids;
  };
  RegPropPage::ShowFrameGroup(dialog.GetWindow(), 10, false, true);
  // The first flag applies to what lies inside, the second to the frame. Controls 11 and 13 are
  // hidden; 13 is itself a group box and is treated like any other control.
  EXPECT_EQ(shown(), (std::vector<int>{10, 12, 14, 15}));
  RegPropPage::ShowFrameGroup(dialog.GetWindow(), 10, true, false);
  // The flags the other way round: the contents come back without their frame, which is how a page
  // can use a frame just to mark an area.
  EXPECT_EQ(shown(), (std::vector<int>{11, 12, 13, 14, 15}));
  // Both flags ask for hiding, so a call that went on without a frame would show up as a missing
  // id.
  RegPropPage::ShowFrameGroup(dialog.GetWindow(), 99, false, false);  // no such frame
  EXPECT_EQ(shown(), (std::vector<int>{11, 12, 13, 14, 15}));
  dialog.DestroyWindow();
}

}  // namespace
