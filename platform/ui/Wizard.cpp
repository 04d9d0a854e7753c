#include "platform/ui/Wizard.h"

#include <QFrame>
#include <QPushButton>
#include <algorithm>

#include "platform/ui/Internal.h"
#include "platform/ui/Ui.h"

namespace velko::ui {

// --- Pages ----------------------------------------------------------------

PropertyPage::PropertyPage(int templateId) : Dialog(templateId) {}
PropertyPage::PropertyPage(const DialogTemplate& dialogTemplate) : Dialog(dialogTemplate) {}
PropertyPage::~PropertyPage() = default;

bool PropertyPage::OnSetActive() {
  // ActivatePage raises this flag just after it creates the window, so the first activation skips
  // UpdateData and each later one calls it to refresh the page.
  if (firstSetActive_) {
    firstSetActive_ = false;
  } else {
    UpdateData(false);
  }
  return true;
}

// A false result keeps the page active: SetActivePage stops before it touches the next page.
bool PropertyPage::OnKillActive() {
  return UpdateData(true);
}

// The result steers the sheet: 0 moves to the neighbouring page, -1 stays, and another value is
// taken as the template id of the page to go to. OnWizardNext follows the same rule.
int PropertyPage::OnWizardBack() {
  return 0;
}
int PropertyPage::OnWizardNext() {
  return 0;
}
bool PropertyPage::OnWizardFinish() {
  return true;
}
bool PropertyPage::OnQueryCancel() {
  return true;
}

void PropertyPage::OnCancel() {
  // Inside a sheet the sheet ends the run; a page shown on its own closes.
  if (sheet_ == nullptr) EndDialog(IDCANCEL);
}

// Empty on purpose of the override: an OK on a page does not reach the handling in Dialog.
void PropertyPage::OnOK() {}

// --- Sheet ----------------------------------------------------------------

namespace {
constexpr int kButtonWidth = 50;  // dialog units
constexpr int kButtonHeight = 14;
constexpr int kMargin = 7;
constexpr int kSeparatorId = 0x3026;
}  // namespace

WizardSheet::WizardSheet() = default;

WizardSheet::~WizardSheet() {
  // Page windows are children of the sheet window; drop them first so each
  // page object sees its window gone.
  for (PropertyPage* page : pages_) {
    if (page != nullptr) page->DestroyWindow();
  }
}

// Stores the pointer only and never deletes the page. The sheet's destructor still calls into its
// pages, so they must outlive it. The order of the calls is the order of Back and Next.
void WizardSheet::AddPage(PropertyPage* page) {
  if (page == nullptr) return;
  page->sheet_ = this;
  pages_.push_back(page);
}

PropertyPage* WizardSheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

int WizardSheet::GetPageIndex(const PropertyPage* page) const {
  auto it = std::find(pages_.begin(), pages_.end(), page);
  return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

PropertyPage* WizardSheet::GetActivePage() const {
  return GetPage(active_);
}

// With duplicate template ids the first page added wins.
int WizardSheet::IndexOfTemplate(int templateId) const {
  for (int i = 0; i < GetPageCount(); ++i) {
    if (pages_[static_cast<size_t>(i)]->TemplateId() == templateId) return i;
  }
  return -1;
}

QSize WizardSheet::ClientSize() const {
  const Rect area = PageArea();
  const BaseUnits u = Units();
  return QSize(area.right, area.bottom + MulDiv(kMargin + kButtonHeight + kMargin, u.y, 8) + 2);
}

// Each template is converted to pixels with the base units of its own font, so pages with
// different fonts compare correctly. The largest width and height win, independently of each
// other.
Rect WizardSheet::PageArea() const {
  int width = 0, height = 0;
  for (PropertyPage* page : pages_) {
    const DialogTemplate* t = page->Template();
    if (t == nullptr) continue;
    const BaseUnits u = BaseUnitsOf(DialogFont(t->fontName, t->fontPointSize, t->fontBold));
    width = std::max(width, MulDiv(t->cx, u.x, 4));
    height = std::max(height, MulDiv(t->cy, u.y, 8));
  }
  const BaseUnits u = Units();
  // Lower bound that fits four buttons and three margins: 4 * 50 + 3 * 7 = 221 dialog units, which
  // is 442 pixels when u.x is 8.
  width = std::max(width, MulDiv(4 * kButtonWidth + 3 * kMargin, u.x, 4));
  height = std::max(height, MulDiv(60, u.y, 8));
  return Rect{0, 0, width, height};
}

void WizardSheet::CreateControls() {
  Window sheet = GetWindow();
  const Rect area = PageArea();
  const BaseUnits u = Units();
  const int bw = MulDiv(kButtonWidth, u.x, 4);
  const int bh = MulDiv(kButtonHeight, u.y, 8);
  const int margin = MulDiv(kMargin, u.x, 4);
  const int y = area.bottom + MulDiv(kMargin, u.y, 8) + 2;

  auto* line = new QFrame(sheet.widget());
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  AttachWindow(sheet, line, "Static", "", WS_CHILD | WS_VISIBLE | 0x10 /* etched */,
               Rect{0, area.bottom + 1, area.right, area.bottom + 3}, kSeparatorId);

  const bool help = (psh_ & PSH_HASHELP) != 0;
  // Positions are worked out from right to left. With u.x = 8 and a width of 442, a button is 100
  // wide and a margin 14: Help is at 328, Cancel at 214, Next at 100 and Back at 0. Without Help,
  // Cancel takes 328 and the others move right by 114.
  int x = area.right - margin - bw;
  const int helpX = x;
  if (help) x -= bw + margin;
  const int cancelX = x;
  const int nextX = cancelX - margin - bw;
  const int backX = nextX - bw;
  const uint32_t push = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  CreateControl(sheet, "Button", "< &Back", push | WS_GROUP, Rect{backX, y, backX + bw, y + bh},
                ID_WIZBACK);
  CreateControl(sheet, "Button", "&Next >", push | BS_DEFPUSHBUTTON,
                Rect{nextX, y, nextX + bw, y + bh}, ID_WIZNEXT);
  // Finish has the same rectangle as Next and starts hidden; SetWizardButtons shows one of the
  // two.
  CreateControl(sheet, "Button", "Finish", (push & ~WS_VISIBLE), Rect{nextX, y, nextX + bw, y + bh},
                ID_WIZFINISH);
  finishText_ = false;  // a new window starts with its own captions
  CreateControl(sheet, "Button", "Cancel", push, Rect{cancelX, y, cancelX + bw, y + bh}, IDCANCEL);
  CreateControl(sheet, "Button", "&Help", help ? push : (push & ~WS_VISIBLE),
                Rect{helpX, y, helpX + bw, y + bh}, IDHELP);
}

bool WizardSheet::OnInitDialog() {
  Dialog::OnInitDialog();
  // Comes before the first activation, so that a page setting the buttons in its OnSetActive has
  // the last word.
  SetWizardButtons(buttons_);
  if (!pages_.empty()) {
    // The clamp needs at least one page, as its upper bound would otherwise be below the lower
    // one. A start index past the end opens the last page.
    const int start = std::clamp(start_, 0, GetPageCount() - 1);
    ActivatePage(start);
  }
  return true;
}

bool WizardSheet::ActivatePage(int index) {
  PropertyPage* page = GetPage(index);
  if (page == nullptr || !HasWindow()) return false;
  const int previous = active_;
  if (!page->HasWindow()) {
    if (!page->CreateChild(GetWindow(), PageArea())) return false;
    page->firstSetActive_ = true;
  }
  active_ = index;
  page->OnSetActive();
  // Where the page put the focus, before hiding the old page moves it on
  // along Qt's focus chain (into this page, on the screen).
  QWidget* focus = GetWindow().widget()->focusWidget();
  page->GetWindow().Show(true);
  if (PropertyPage* old = GetPage(previous); old != nullptr && old != page && old->HasWindow()) {
    old->GetWindow().Hide();
  }
  const DialogTemplate* t = page->Template();
  if (t != nullptr) {
    GetWindow().widget()->setWindowTitle(ToQt(ShownText(t->id, t->caption)));
    detail::SetRawText(GetWindow().widget(), ToQt(t->caption));
  }
  // The first control of the page that takes the focus gets it, unless the
  // page put it somewhere on itself already; in a group of radio buttons,
  // as on Windows, the one that is checked.
  QWidget* pageWidget = page->GetWindow().widget();
  auto takes = [pageWidget](const Window& w) {
    QWidget* c = w.widget();
    return c->isVisibleTo(pageWidget) && c->isEnabled() && (c->focusPolicy() & Qt::TabFocus);
  };
  auto isRadio = [](const Window& w) {
    return w.ButtonType() == static_cast<int>(BS_RADIOBUTTON) ||
           w.ButtonType() == static_cast<int>(BS_AUTORADIOBUTTON);
  };
  if (focus == nullptr || !pageWidget->isAncestorOf(focus)) {
    for (Window w = page->GetWindow().FirstChild(); w; w = w.NextSibling()) {
      if (!takes(w)) continue;
      Window target = w;
      if (isRadio(w)) {
        const Window last = w.GroupLast();
        for (Window r = w.GroupFirst(); r; r = r.NextSibling()) {
          if (isRadio(r) && takes(r) && r.Check() == BST_CHECKED) target = r;
          if (r == last) break;
        }
      }
      target.widget()->setFocus(Qt::TabFocusReason);
      break;
    }
  }
  return true;
}

// Before the window exists this only records the start page. Later, choosing the page that is
// already active succeeds without calling OnKillActive or OnSetActive.
bool WizardSheet::SetActivePage(int index) {
  if (GetPage(index) == nullptr) return false;
  if (!HasWindow()) {
    start_ = index;
    return true;
  }
  if (index == active_) return true;
  if (PropertyPage* current = GetActivePage(); current != nullptr && current->HasWindow()) {
    if (!current->OnKillActive()) return false;
  }
  return ActivatePage(index);
}

bool WizardSheet::SetActivePage(PropertyPage* page) {
  return SetActivePage(GetPageIndex(page));
}

void WizardSheet::SetWizardButtons(unsigned flags) {
  buttons_ = flags;
  if (!HasWindow()) return;
  Window back = GetDlgItem(ID_WIZBACK);
  Window next = GetDlgItem(ID_WIZNEXT);
  Window finish = GetDlgItem(ID_WIZFINISH);
  // Once a Finish text was set, Back stays hidden and Finish keeps that
  // caption: the buttons message only enables them and swaps Next and
  // Finish.
  if (!finishText_) back.Show(true);
  back.Enable((flags & PSWIZB_BACK) != 0);
  // PSWIZB_DISABLEDFINISH alone shows Finish greyed, because enabling it below needs
  // PSWIZB_FINISH.
  const bool showFinish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
  next.Show(!showFinish);
  next.Enable((flags & PSWIZB_NEXT) != 0);
  finish.Show(showFinish);
  finish.Enable((flags & PSWIZB_FINISH) != 0);
}

void WizardSheet::SetFinishText(const std::string& text) {
  finishText_ = true;
  if (!HasWindow()) return;
  Window finish = GetDlgItem(ID_WIZFINISH);
  finish.SetText(text);
  finish.Show(true);
  finish.Enable(true);
  GetDlgItem(ID_WIZBACK).Hide();
  GetDlgItem(ID_WIZNEXT).Hide();
}

void WizardSheet::PressButton(int button) {
  switch (button) {
    case PSBTN_BACK:
      DoBack();
      break;
    case PSBTN_NEXT:
      DoNext();
      break;
    case PSBTN_FINISH:
      DoFinish();
      break;
    case PSBTN_CANCEL:
      DoCancel();
      break;
    default:
      break;
  }
}

bool WizardSheet::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  switch (id) {
    case ID_WIZBACK:
      DoBack();
      return true;
    case ID_WIZNEXT:
      DoNext();
      return true;
    case ID_WIZFINISH:
      DoFinish();
      return true;
    case IDCANCEL:
      DoCancel();
      return true;
    case IDHELP:
      return true;
    default:
      return false;
  }
}

void WizardSheet::OnClose() {}

bool WizardSheet::OnEnterKey() {
  QWidget* focus = HasWindow() ? GetWindow().widget()->focusWidget() : nullptr;
  // Only buttons directly on the sheet count, so Enter on a focused Cancel cancels, while a button
  // inside a page falls through to Next or Finish.
  if (auto* button = qobject_cast<QPushButton*>(focus);
      button && button->parentWidget() == GetWindow().widget()) {
    Window(button).Click();
    return true;
  }
  Window next = GetDlgItem(ID_WIZNEXT);
  Window finish = GetDlgItem(ID_WIZFINISH);
  if (next.IsShown() && next.IsEnabled()) {
    DoNext();
  } else if (finish.IsShown() && finish.IsEnabled()) {
    DoFinish();
  }
  return true;
}

bool WizardSheet::OnEscapeKey() {
  DoCancel();
  return true;
}

void WizardSheet::DoBack() {
  PropertyPage* page = GetActivePage();
  if (page == nullptr || !GetDlgItem(ID_WIZBACK).IsEnabled()) return;
  const int result = page->OnWizardBack();
  if (result == -1) return;
  // On the first page this gives -1, as does an unknown template id, and the sheet stays where it
  // is.
  const int target = result == 0 ? active_ - 1 : IndexOfTemplate(result);
  if (target >= 0) SetActivePage(target);
}

void WizardSheet::DoNext() {
  PropertyPage* page = GetActivePage();
  Window next = GetDlgItem(ID_WIZNEXT);
  // PressButton gets here without a click, so the button's state has to be checked again.
  if (page == nullptr || !next.IsShown() || !next.IsEnabled()) return;
  const int result = page->OnWizardNext();
  if (result == -1) return;
  const int target = result == 0 ? active_ + 1 : IndexOfTemplate(result);
  // OnWizardNext has already run when SetActivePage calls OnKillActive, so the move can still be
  // refused here.
  if (target >= 0 && target < GetPageCount()) SetActivePage(target);
}

void WizardSheet::DoFinish() {
  PropertyPage* page = GetActivePage();
  Window finish = GetDlgItem(ID_WIZFINISH);
  if (page == nullptr || !finish.IsShown() || !finish.IsEnabled()) return;
  // OnKillActive is not called on this path; the page's answer here alone decides whether the
  // sheet ends.
  if (!page->OnWizardFinish()) return;
  EndDialog(ID_WIZFINISH);
}

void WizardSheet::DoCancel() {
  PropertyPage* page = GetActivePage();
  // Only the active page can veto. After that every page whose window was created gets OnCancel,
  // visited or not at the moment, while its window still exists.
  if (page != nullptr && !page->OnQueryCancel()) return;
  for (PropertyPage* p : pages_) {
    if (p->HasWindow()) p->OnCancel();
  }
  EndDialog(IDCANCEL);
}

}  // namespace velko::ui
