/*
 * Describes five windows of the wizard as data: small helpers turn a text, an id and a rectangle
 * into a control with Win32 style bits, and one function per window puts such controls together.
 * The results are gathered on first use into one map keyed by dialog id, which stays unchanged for
 * the rest of the run. Lookup by id and registration with the window layer both read that map, so
 * they work on the same templates.
 */
#include "wizard/AppTemplates.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Dialog.h"
#include "product/Product.h"

namespace velko::wizard {

using namespace velko::ui;

namespace {

// Visible controls start from this; the helpers fall back to plain WS_CHILD for one that is to
// exist but start hidden.
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr uint32_t kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;

// Carries the shared id IDC_STATIC, so a label made here cannot be told from the others by id. One
// that code has to find, show or change needs IdText.
ControlTemplate Text(std::string text, int x, int y, int cx, int cy, bool visible = true) {
  return {"Static",   std::move(text),
          IDC_STATIC, x,
          y,          cx,
          cy,         (visible ? kChild : WS_CHILD) | SS_LEFT,
          0,          {}};
}

ControlTemplate IdText(int id, std::string text, int x, int y, int cx, int cy, bool visible) {
  ControlTemplate c = Text(std::move(text), x, y, cx, cy, visible);
  c.id = id;
  return c;
}

// The default button is the one the Enter key presses, so a dialog should pass isDefault for one
// button at most.
ControlTemplate Push(int id, std::string text, int x, int y, int cx, int cy, bool isDefault,
                     bool visible = true) {
  return {
      "Button",
      std::move(text),
      id,
      x,
      y,
      cx,
      cy,
      (visible ? kChild : WS_CHILD) | WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
      0,
      {}};
}

// One group for all four: no control of the method pages carries WS_GROUP.
ControlTemplate Radio(int id, std::string text, int x, int y) {
  // With BS_AUTORADIOBUTTON, choosing one button clears the others of its group without any code
  // here.
  return {"Button", std::move(text), id, x, y, 94, 13, kChild | WS_TABSTOP | BS_AUTORADIOBUTTON, 0,
          {}};
}

// An outline without a caption or tab stop; the pages lay a Text control over its top edge as the
// heading.
ControlTemplate Frame(int id, int x, int y, int cx, int cy, bool visible = true) {
  return {"Button", "", id, x, y, cx, cy, (visible ? kChild : WS_CHILD) | BS_GROUPBOX, 0, {}};
}

// ES_AUTOHSCROLL lets the user type more than fits the visible width.
ControlTemplate Edit(int id, int x, int y, int cx, int cy) {
  return {"Edit", "", id, x, y, cx, cy, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, {}};
}

// For a drop-down list the height covers the opened list too, not just the closed box. CBS_SORT
// orders the entries by text, so an entry's index may then differ from its place in items.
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

// Copied into both method pages when Templates() first runs, so that first call must not come from
// the start-up code of another file's static objects, when this vector may not exist yet.
const std::vector<std::string> kPorts = {"Com1", "Com2", "Com3", "Com4"};
const char kPrefixText[] = "Enter any necessary dialing prefix such as a 9 to get an outside line";
const char kNumberText[] =
    "The following number will be called.  Enter any country codes or prefixes needed.";

// The method list is unsorted, so its entries keep the order given: index 0 is "Internet" and 4 is
// "Mail Back Form". Code that goes by index depends on this order.
DialogTemplate Intro() {
  DialogTemplate t;
  t.id = kIntroDialogId;
  t.caption = product::kIntroCaption;
  t.cx = 384;
  t.cy = 223;
  t.style = kPopup;
  t.controls = {
      Push(kIntroRegister, "Register", 283, 176, 70, 14, false),
      Text("BMP_REG256", 18, 32, 79, 158),
      Text("BMP_1STSCREENBOLD", 118, 32, 163, 10),
      Text(product::kIntroInvitation, 118, 47, 244, 25),
      Text(product::kIntroLaterHint, 118, 77, 246, 19),
      Text("Select the registration method from the following list:", 118, 100, 164, 8),
      DropList(kIntroMethodList, 118, 113, 97, 62,
               {"Internet", "EMail", "Toll Free Modem", "Fax Back Form", "Mail Back Form"}),
      Push(IDCANCEL, "Cancel", 118, 176, 50, 14, false),
  };
  return t;
}

DialogTemplate Complete() {
  DialogTemplate t;
  t.id = kCompleteDialogId;
  t.caption = "Registration Complete";
  t.cx = 370;
  t.cy = 180;
  t.style = kPopup;
  t.controls = {
      Text("BMP_REG256", 17, 11, 79, 158),
      Text(product::kThanksText, 120, 86, 219, 9),
      Push(IDOK, "OK", 204, 140, 50, 13, true),
  };
  return t;
}

// Holds two states in one window. The waiting text starts visible; the question, which overlaps
// it, and both buttons start hidden, so going from waiting to asking means hiding the one and
// showing the others. Mind the ids: IDOK stands for choosing another method and IDCANCEL for a
// successful web registration.
DialogTemplate WebWait() {
  DialogTemplate t;
  t.id = kWebWaitDialogId;
  t.cx = 333;
  t.cy = 79;
  t.style = WS_POPUP | DS_MODALFRAME | DS_CENTER;
  t.controls = {
      IdText(kWebWaitText, product::kWebWaitText, 34, 13, 265, 24, true),
      IdText(kWebQuestionText,
             "If you experience problems with registering via your web browser, please select "
             "an alternative registration method.",
             36, 19, 261, 34, false),
      Push(IDOK, "Alternative Registration Methods", 190, 59, 130, 14, true, false),
      Push(IDCANCEL, "Web Registration Successful", 15, 59, 130, 14, false, false),
  };
  return t;
}

// Common ground of the two method pages: a child window 370 wide, without WS_VISIBLE. The height
// and controls are left to the caller.
DialogTemplate Page(int id, std::string caption, int cy) {
  DialogTemplate t;
  t.id = id;
  t.caption = std::move(caption);
  t.cx = 370;
  t.cy = cy;
  t.style = WS_CHILD | WS_CAPTION;
  return t;
}

// The port list, its label and the number frame start hidden, while the number field and its text
// are visible. The location list is unsorted, so index 0 is the toll-free entry and 1 the toll
// call.
DialogTemplate MethodPage() {
  DialogTemplate t = Page(kMethodPageId, "Registration Method", 180);
  t.controls = {
      Radio(kModemButton, "Modem (toll free)", 38, 24),
      Radio(kEmailButton, "EMail", 38, 45),
      Radio(kMailBackButton, "Print Mail Back Form", 38, 66),
      Radio(kFaxBackButton, "Print Fax Back Form", 38, 87),
      DropList(kPortList, 167, 166, 51, 58, kPorts, true, false),
      Edit(kPrefixEdit, 270, 39, 51, 12),
      DropList(kLocationList, 181, 81, 140, 40,
               {"USA/Canada Toll Free Registration", "Outside USA/Canada Toll Call"}),
      Edit(kNumberEdit, 220, 121, 101, 12),
      Frame(IDC_STATIC, 23, 13, 126, 119),
      Text(kPrefixText, 181, 34, 73, 26),
      Text(kNumberText, 181, 101, 138, 18),
      Text("Select a modem port", 77, 168, 73, 11, false),
      Frame(kModemFrame, 174, 13, 155, 139),
      Frame(kNumberFrame, 178, 93, 148, 46, false),
      Text("Select your location below", 181, 67, 127, 9),
      Text("Select Registration Method", 32, 8, 93, 8),
  };
  return t;
}

// Reuses MethodPage's ids for the controls both have, so code can address them alike on either
// page. There is no kLocationList here; three menus that start without entries take its place, and
// the port list is visible from the start.
DialogTemplate MethodPageMenus() {
  DialogTemplate t = Page(kMethodPageMenusId, "Register", 193);
  t.controls = {
      Radio(kModemButton, "Modem (toll free)", 15, 24),
      Radio(kEmailButton, "EMail", 15, 45),
      Radio(kMailBackButton, "Print Self Mailer", 15, 66),
      Radio(kFaxBackButton, "Print FaxBack", 15, 87),
      DropList(kPortList, 255, 24, 51, 58, kPorts, true),
      Edit(kPrefixEdit, 255, 46, 51, 12),
      Edit(kNumberEdit, 207, 153, 101, 12),
      Frame(IDC_STATIC, 7, 13, 128, 141),
      Text(kPrefixText, 166, 41, 73, 26),
      Text(kNumberText, 168, 133, 138, 18),
      Text("Select a modem port", 166, 26, 73, 11),
      Frame(kModemFrame, 159, 13, 154, 162),
      Frame(kNumberFrame, 163, 105, 148, 66, false),
      Text("Select your location below", 166, 68, 127, 9),
      Text("Select Registration Method", 9, 8, 93, 8),
      DropList(kCountryMenu, 173, 80, 120, 75, {}),
      DropList(kCityMenu, 173, 95, 120, 75, {}),
      DropList(kNumberMenu, 173, 110, 120, 75, {}),
      Text("BMP_ZM_BAN", 0, 190, 333, 18),
  };
  return t;
}

const std::map<int, DialogTemplate>& Templates() {
  // Built on the first call and kept until the program ends; the language makes this
  // initialisation happen once even with several threads.
  static const std::map<int, DialogTemplate> templates = [] {
    std::map<int, DialogTemplate> m;
    // Elements of a braced list are const, so the loop takes a copy that can then be moved into
    // the map. emplace keeps the first of two equal ids without complaint, so a new template needs
    // an id of its own.
    for (DialogTemplate t : {Intro(), Complete(), WebWait(), MethodPage(), MethodPageMenus()}) {
      m.emplace(t.id, std::move(t));
    }
    return m;
  }();
  return templates;
}

}  // namespace

// The pointer leads into the static map, so it stays valid after the call and the caller must not
// delete it.
const DialogTemplate* AppTemplate(int id) {
  auto it = Templates().find(id);
  return it == Templates().end() ? nullptr : &it->second;
}

void RegisterAppTemplates() {
  // Initialising this static runs the loop on the first call; later calls skip it, so no template
  // is registered twice from here.
  static const bool registered = [] {
    for (const auto& [id, t] : Templates()) RegisterTemplate(t);
    return true;
  }();
  (void)registered;
}

}  // namespace velko::wizard
