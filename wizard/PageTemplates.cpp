#include "wizard/PageTemplates.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/ui/Templates.h"
#include "product/Product.h"
#include "resources/Resources.h"

namespace velko::wizard {

using namespace velko::ui;

namespace {

// The helpers below add their own bits to this base. Without WS_VISIBLE a control would be created
// hidden and stay so until something showed it.
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

ControlTemplate Text(std::string text, int x, int y, int cx, int cy, bool visible = true) {
  return {"Static",   std::move(text),
          IDC_STATIC, x,
          y,          cx,
          cy,         (visible ? kChild : WS_CHILD) | SS_LEFT,
          0,          {}};
}

// Starts empty. ES_AUTOHSCROLL lets the text scroll once it is wider than the box; without it,
// typing would stop at the right edge, which matters for the narrow fields of 84 units and less.
// The box stays single-line, as ES_MULTILINE is not set.
ControlTemplate Edit(int id, int x, int y, int cx, int cy) {
  return {"Edit", "", id, x, y, cx, cy, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, {}};
}

ControlTemplate DropList(int id, int x, int y, int cx, int cy, std::vector<std::string> items,
                         bool sorted = false, bool visible = true) {
  return {"ComboBox",
          "",
          id,
          x,
          y,
          cx,
          cy,
          (visible ? kChild : WS_CHILD) | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST |
              (sorted ? CBS_SORT : 0),
          0,
          std::move(items)};
}

// Differs from DropList in CBS_DROPDOWN alone: the user may also type a text that is not among the
// items. Code reading such a control must therefore expect free text and not just a list index.
ControlTemplate EditableList(int id, int x, int y, int cx, int cy, std::vector<std::string> items) {
  return {"ComboBox",      "", id, x, y, cx, cy, kChild | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWN, 0,
          std::move(items)};
}

// BS_AUTOCHECKBOX makes the box toggle itself on a click, so no command handler is needed to flip
// it. Boxes are independent of each other and carry no initial check.
ControlTemplate CheckBox(int id, std::string text, int x, int y, int cx, int cy) {
  return {"Button", std::move(text), id, x, y, cx, cy, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0,
          {}};
}

// `firstOfGroup` must be true for the first button of a set and false for the ones that follow
// directly. Choosing one automatically clears the others of its group, so a wrong flag would
// either split the set or join it to an earlier one.
ControlTemplate Radio(int id, std::string text, int x, int y, int cx, int cy, bool firstOfGroup) {
  // WS_GROUP opens a group that runs until the next control with that style. WS_TABSTOP goes with
  // it so that Tab enters the set at one place and the arrow keys move inside it.
  uint32_t style = kChild | BS_AUTORADIOBUTTON | (firstOfGroup ? WS_GROUP | WS_TABSTOP : 0);
  return {"Button", std::move(text), id, x, y, cx, cy, style, 0, {}};
}

// One group for all four: no control of the method pages carries WS_GROUP.
ControlTemplate MethodRadio(int id, std::string text, int x, int y) {
  return {"Button", std::move(text), id, x, y, 94, 13, kChild | WS_TABSTOP | BS_AUTORADIOBUTTON, 0,
          {}};
}

ControlTemplate Frame(int id, int x, int y, int cx, int cy, bool visible = true) {
  return {"Button", "", id, x, y, cx, cy, (visible ? kChild : WS_CHILD) | BS_GROUPBOX, 0, {}};
}

DialogTemplate Page(int id, std::string caption, int cy = 180) {
  DialogTemplate t;
  t.id = id;
  t.caption = std::move(caption);
  t.cx = 370;
  t.cy = cy;
  t.style = WS_CHILD | WS_CAPTION;
  return t;
}

// Labels are a little wider than the classic layout of these pages, and the
// asterisk labels start a little further left, so that their texts fit the
// desktop's sans font, which runs wider than the old dialog font.
const char kIntro[] =
    "Please complete the following questions. Asterisks indicate a required field.";

// The name and address page. An asterisk is nothing but label text: the template carries no mark
// that a field is required, so a change to what is required has to be made in the label and in the
// checking code alike. CountryList returns a reference, and passing it to DropList copies the
// entries into this template.
DialogTemplate ContactPage() {
  DialogTemplate t = Page(kContactPageId, product::kContactPageCaption);
  // Two columns of label and field, in rows 14 units apart from y 24 to y 122. Left fields start
  // at x 136 and right ones at 282; 282 + 84 = 366 leaves 4 units to the page edge. Labels with an
  // asterisk start 5 units before plain ones but end before the field: 90 + 45 and 95 + 40 both
  // give 135. The address fields span both columns, 136 + 230 = 366. The order of the entries is
  // also the Tab order, so a new field belongs at its reading position and not at the end.
  t.controls = {
      Text("BMP_REG256", 1, 16, 79, 158),
      Text(kIntro, 93, 11, 270, 8),
      Text("* First Name", 90, 24, 45, 12),
      Edit(kFirstNameEdit, 136, 24, 84, 12),
      Text("* Last Name", 224, 24, 56, 12),
      Edit(kLastNameEdit, 282, 24, 84, 12),
      Text("Company", 95, 38, 40, 12),
      Edit(kCompanyEdit, 136, 38, 84, 12),
      Text("Title", 229, 38, 49, 12),
      Edit(kTitleEdit, 282, 38, 84, 12),
      Text("* Address 1", 90, 52, 45, 12),
      Edit(kAddress1Edit, 136, 52, 230, 12),
      Text("Address 2", 95, 66, 40, 12),
      Edit(kAddress2Edit, 136, 66, 230, 12),
      Text("* City", 90, 80, 45, 12),
      Edit(kCityEdit, 136, 80, 84, 12),
      Text("* Province/State", 224, 80, 54, 12),
      Edit(kStateEdit, 282, 80, 84, 12),
      Text("* ZIP", 90, 94, 45, 12),
      Edit(kZipEdit, 136, 94, 84, 12),
      Text("* Country", 224, 94, 54, 12),
      DropList(kCountryList, 282, 94, 84, 74, CountryList()),
      Text("E-Mail", 95, 108, 40, 12),
      Edit(kEmailEdit, 136, 108, 84, 12),
      Text("* Phone", 90, 122, 45, 12),
      Edit(kPhoneEdit, 136, 122, 84, 12),
      Text("Fax", 229, 122, 49, 12),
      Edit(kFaxEdit, 282, 122, 84, 12),
  };
  return t;
}

// The page about the user's computer and organization. The purchase places come from the product's
// own array, and std::begin and std::end make the list follow its length, while the other choices
// are fixed here. Where an answer is kept as a list index, reordering the choices changes its
// meaning.
DialogTemplate InterestsPage() {
  DialogTemplate t = Page(kInterestsPageId, product::kInterestsPageCaption);
  // The first question's label reaches x 254 and its list starts at 224, so the list sits one row
  // lower, at y 56; on the label's row they would overlap by 30 units. The system check boxes
  // start beside their question at y 90 and wrap to y 104, with gaps of 4 or 5 units between them
  // there. Several can be ticked at once, and the "Other:" field has no box of its own. That field
  // is taller than its label and starts 2 units higher, so both are centred on y 108.
  t.controls = {
      Text("BMP_REG256", 6, 11, 79, 158),
      Text(kIntro, 93, 11, 270, 8),
      Text("Where do you typically purchase software?", 93, 40, 161, 12),
      DropList(kPurchaseList, 224, 56, 142, 113,
               std::vector<std::string>(std::begin(product::kPurchasePlaces),
                                        std::end(product::kPurchasePlaces))),
      Text("How do you categorize your computer experience?", 93, 72, 180, 12),
      DropList(kExperienceList, 276, 72, 90, 113,
               {"Beginner/Novice", "Intermediate", "Advanced", "Professional"}),
      Text("What operating system do you use?", 93, 88, 144, 12),
      CheckBox(kOsDosWinCheck, "DOS/Win", 253, 90, 47, 10),
      CheckBox(kOsWindows95Check, "Windows95", 314, 90, 53, 10),
      CheckBox(kOsWindows98Check, "Windows 98", 95, 104, 53, 10),
      CheckBox(kOsWindowsNtCheck, "Windows NT", 153, 104, 57, 10),
      CheckBox(kOsOs2Check, "OS/2", 215, 104, 33, 10),
      CheckBox(kOsLinuxCheck, "Linux", 253, 104, 32, 10),
      Text("Other:", 289, 104, 24, 8),
      Edit(kOsOtherEdit, 314, 102, 50, 12),
      Text("How would you describe your oganization?", 93, 120, 161, 12),
      DropList(kOrganizationList, 276, 120, 90, 98,
               {"Business", "Home User", "Academic", "Consultant", "Reseller", "VAR/Integrator",
                "Government", "Computer Mfg.", "Other"}),
      Text("How  many PCs do you have in your organization?", 93, 136, 180, 12),
      DropList(kPcCountList, 276, 136, 90, 104,
               {"1-24", "25-49", "50-99", "100-499", "500-999", "1000-4999", "5000 or more"}),
  };
  return t;
}

DialogTemplate OffersPage() {
  DialogTemplate t = Page(kOffersPageId, product::kOffersPageCaption);
  t.controls = {
      Text("BMP_REG256", 6, 11, 79, 158),
      Text(kIntro, 93, 11, 270, 8),
      Text("Please send me information on licensing options for:", 93, 24, 200, 11),
      CheckBox(kCorporateCheck, "Corporate", 116, 40, 51, 10),
      CheckBox(kGovernmentCheck, "Government", 175, 40, 60, 10),
      CheckBox(kEducationCheck, "Education", 242, 40, 52, 10),
      CheckBox(kIntegratorCheck, "VAR/Integrator", 302, 40, 63, 10),
      Text("Which is your favorite computer magazine?", 93, 56, 147, 12),
      EditableList(kMagazineList, 242, 56, 90, 57,
                   {"PC Magazine", "PC World", "Windows", "Windows Sources", "PC Computing", "Boot",
                    "Windows NT", "BYTE", "PC Gamer", "Home PC", "Other (fill in)"}),
      Text("Please add any comments or new feature requests.", 93, 74, 200, 12),
      Edit(kCommentsEdit, 116, 88, 215, 12),
      Text("Do you wish to be contacted regarding this or other special product offers?", 93, 105,
           270, 12),
      Radio(kContactYesButton, "Yes", 116, 118, 28, 10, true),
      Radio(kContactNoButton, "No", 152, 118, 30, 10, false),
  };
  return t;
}

const std::vector<std::string> kPorts = {"Com1", "Com2", "Com3", "Com4"};
const char kPrefixText[] = "Enter any necessary dialing prefix such as a 9 to get an outside line";
const char kNumberText[] =
    "The following number will be called.  Enter any country codes or prefixes needed.";

// Each text stands just before the control it speaks of, and the heading
// before the buttons it heads: a screen reader names each control after
// the static before it. The controls that hold values keep their order.
DialogTemplate MethodPage() {
  DialogTemplate t = Page(kMethodPageId, "Registration Method", 180);
  t.controls = {
      Text("Select Registration Method", 32, 8, 93, 8),
      MethodRadio(kModemButton, "Modem (toll free)", 38, 24),
      MethodRadio(kEmailButton, "EMail", 38, 45),
      MethodRadio(kMailBackButton, "Print Mail Back Form", 38, 66),
      MethodRadio(kFaxBackButton, "Print Fax Back Form", 38, 87),
      Text("Select a modem port", 77, 168, 73, 11, false),
      DropList(kPortList, 167, 166, 51, 58, kPorts, true, false),
      Text(kPrefixText, 181, 34, 73, 26),
      Edit(kPrefixEdit, 270, 39, 51, 12),
      Text("Select your location below", 181, 67, 127, 9),
      DropList(kLocationList, 181, 81, 140, 40,
               std::vector<std::string>(std::begin(product::kCallLocations),
                                        std::end(product::kCallLocations))),
      Text(kNumberText, 181, 101, 138, 18),
      Edit(kNumberEdit, 220, 121, 101, 12),
      Frame(IDC_STATIC, 23, 13, 126, 119),
      Frame(kModemFrame, 174, 13, 155, 139),
      Frame(kNumberFrame, 178, 93, 148, 46, false),
  };
  return t;
}

// The location text names the country menu; the city and number menus
// follow it, after the frames, where the values' order has them.
DialogTemplate MethodPageMenus() {
  DialogTemplate t = Page(kMethodPageMenusId, "Register", 193);
  t.controls = {
      Text("Select Registration Method", 9, 8, 93, 8),
      MethodRadio(kModemButton, "Modem (toll free)", 15, 24),
      MethodRadio(kEmailButton, "EMail", 15, 45),
      MethodRadio(kMailBackButton, "Print Self Mailer", 15, 66),
      MethodRadio(kFaxBackButton, "Print FaxBack", 15, 87),
      Text("Select a modem port", 166, 26, 73, 11),
      DropList(kPortList, 255, 24, 51, 58, kPorts, true),
      Text(kPrefixText, 166, 41, 73, 26),
      Edit(kPrefixEdit, 255, 46, 51, 12),
      Text(kNumberText, 168, 133, 138, 18),
      Edit(kNumberEdit, 207, 153, 101, 12),
      Frame(IDC_STATIC, 7, 13, 128, 141),
      Frame(kModemFrame, 159, 13, 154, 162),
      Frame(kNumberFrame, 163, 105, 148, 66, false),
      Text("Select your location below", 166, 68, 127, 9),
      DropList(kCountryMenu, 173, 80, 120, 75, {}),
      DropList(kCityMenu, 173, 95, 120, 75, {}),
      DropList(kNumberMenu, 173, 110, 120, 75, {}),
      Text("BMP_ZM_BAN", 0, 190, 333, 18),
  };
  return t;
}

}  // namespace

const std::vector<std::string>& CountryList() {
  static const std::vector<std::string> countries = [] {
    std::vector<std::string> entries;
    const std::optional<std::string> text = velko::res::Bytes("text/COUNTRIES.txt");
    if (!text) return entries;
    const std::string_view lines(*text);
    for (std::size_t start = 0; start < lines.size();) {
      std::size_t end = lines.find('\n', start);
      if (end == std::string_view::npos) end = lines.size();
      entries.emplace_back(lines.substr(start, end - start));
      start = end + 1;
    }
    return entries;
  }();
  return countries;
}

// Returns a pointer to a shared template that stays valid until the program ends; the caller must
// not delete it. It works whether or not the templates have been registered.
const DialogTemplate* QuestionPageTemplate(int id) {
  // All three are built on the first call, whatever `id` is, even one that ends in the default
  // case. Later calls only run the switch. The language guarantees that concurrent first calls
  // build them once.
  static const DialogTemplate contact = ContactPage();
  static const DialogTemplate interests = InterestsPage();
  static const DialogTemplate offers = OffersPage();
  switch (id) {
    case kContactPageId:
      return &contact;
    case kInterestsPageId:
      return &interests;
    case kOffersPageId:
      return &offers;
    default:
      // An id of any other page is not an error here, but the caller has to test for null before
      // using the result.
      return nullptr;
  }
}

// May be called any number of times: the registration runs as the initializer of a static, so only
// the first completed call has an effect. Should it throw, the static stays uninitialized and the
// next call starts again with the contact page.
void RegisterQuestionPageTemplates() {
  static const bool registered = [] {
    // A new question page needs its id here and a case in QuestionPageTemplate.
    for (int id : {kContactPageId, kInterestsPageId, kOffersPageId}) {
      // The result is dereferenced without a test, which holds because these three ids have a case
      // in the switch; an id without one would dereference null. The templates are statics, so the
      // reference passed on does not dangle after this call.
      RegisterTemplate(*QuestionPageTemplate(id));
    }
    // The value itself is not used; it only gives the static something to be initialized with.
    return true;
  }();
  (void)registered;
}

const DialogTemplate* MethodPageTemplate(int id) {
  static const DialogTemplate page = MethodPage();
  static const DialogTemplate menus = MethodPageMenus();
  switch (id) {
    case kMethodPageId:
      return &page;
    case kMethodPageMenusId:
      return &menus;
    default:
      return nullptr;
  }
}

void RegisterMethodPageTemplates() {
  static const bool registered = [] {
    for (int id : {kMethodPageId, kMethodPageMenusId}) RegisterTemplate(*MethodPageTemplate(id));
    return true;
  }();
  (void)registered;
}

}  // namespace velko::wizard
