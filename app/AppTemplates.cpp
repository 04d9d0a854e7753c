#include "app/AppTemplates.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Templates.h"
#include "product/Product.h"

namespace velko::app {

using namespace velko::ui;

namespace {

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr uint32_t kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;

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

ControlTemplate DropList(int id, int x, int y, int cx, int cy, std::vector<std::string> items) {
  return {
      "ComboBox",      "", id, x, y, cx, cy, kChild | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0,
      std::move(items)};
}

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

// The closing dialog's layout, with words that are true of a registration
// that is saved and not sent.
DialogTemplate Saved() {
  DialogTemplate t;
  t.id = kSavedDialogId;
  t.caption = "Registration Saved";
  t.cx = 370;
  t.cy = 180;
  t.style = kPopup;
  t.controls = {
      Text("BMP_REG256", 17, 11, 79, 158),
      Text(product::kSavedText, 120, 56, 219, 18),
      IdText(kSavedAdviceText, "", 120, 80, 219, 48, true),
      Push(IDOK, "OK", 204, 140, 50, 13, true),
  };
  return t;
}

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

const std::map<int, DialogTemplate>& Templates() {
  static const std::map<int, DialogTemplate> templates = [] {
    std::map<int, DialogTemplate> m;
    for (DialogTemplate t : {Intro(), Complete(), Saved(), WebWait()}) {
      m.emplace(t.id, std::move(t));
    }
    return m;
  }();
  return templates;
}

}  // namespace

const DialogTemplate* AppTemplate(int id) {
  auto it = Templates().find(id);
  return it == Templates().end() ? nullptr : &it->second;
}

void RegisterAppTemplates() {
  static const bool registered = [] {
    for (const auto& [id, t] : Templates()) RegisterTemplate(t);
    return true;
  }();
  (void)registered;
}

}  // namespace velko::app
