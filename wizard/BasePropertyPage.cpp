#include "wizard/BasePropertyPage.h"

#include <QPalette>
#include <QWidget>

#include "pictures/CDibWnd.h"
#include "platform/ui/Ui.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/PageTemplates.h"

namespace velko::wizard {

using namespace velko::pictures;

using namespace velko::formats;

using velko::ui::Window;

// --- LimitedEdit -------------------------------------------------------------

LimitedEdit::LimitedEdit(const FieldRule& rule) : limit(rule.limit), ruleFlags(rule.flags) {}

LimitedEdit::~LimitedEdit() {
  // The window may outlive this object; it must not call back into it.
  if (edit_) edit_.SetCharFilter(nullptr);
}

bool LimitedEdit::SubclassWindow(const Window& edit) {
  if (!edit) return false;
  edit_ = edit;
  edit_.SetCharFilter([this](Window, int ch) { return FilterChar(ch); });
  return true;
}

bool LimitedEdit::FilterChar(int ch) const {
  // Printable ASCII only: control characters (backspace) and everything
  // above 0x7E always pass. Code units beyond one byte are not ASCII.
  bool printable = ch >= 0x20 && ch <= 0x7E;
  auto max = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(limit) & 0xFFFF));
  if (printable && edit_.TextLength() >= max) {
    velko::ui::Beep(0);
    return false;
  }
  return true;
}

// --- BasePropertyPage ----------------------------------------------------------

BasePropertyPage::BasePropertyPage(int16_t templateId, int16_t /*captionId*/)
    : velko::ui::PropertyPage(templateId) {
  velko::wizard::RegisterQuestionPageTemplates();
  CancelInProgress = 0;
}

BasePropertyPage::BasePropertyPage() : velko::ui::PropertyPage(velko::ui::DialogTemplate{}) {
  CancelInProgress = 0;
}

BasePropertyPage::~BasePropertyPage() {
  // Last made first, limit edits before pictures.
  while (!m_limitEdits.empty()) m_limitEdits.pop_back();
  while (!m_bitmapWindows.empty()) m_bitmapWindows.pop_back();
}

CMyPropertySheet* BasePropertyPage::GetSheet() {
  m_sheet = dynamic_cast<CMyPropertySheet*>(Sheet());
  return m_sheet;
}

uint8_t BasePropertyPage::SetOpaqueStatics(uint8_t on) {
  uint8_t previous = OpaqueStatics;
  OpaqueStatics = on;
  return previous;
}

uint8_t BasePropertyPage::SetButtonsReportCaption(uint8_t on) {
  uint8_t previous = m_buttonsReportCaption;
  m_buttonsReportCaption = on;
  return previous;
}

void BasePropertyPage::DoDataExchange(velko::ui::DataExchange& dx) {
  if (CMyPropertySheet* sheet = GetSheet()) sheet->ExchangePageData(dx);
}

bool BasePropertyPage::OnInitDialog() {
  velko::ui::PropertyPage::OnInitDialog();
  PrepareControls(GetWindow());
  AfterPrepareControls();
  ReplaceBitmapStatics();
  ApplyTransparentColours();
  if (m_bringToFront) {
    Window page = GetWindow();
    page.SetFocus();
    // The top-level window is the sheet's, or the page's own when it runs
    // as a dialog.
    Window top = page;
    while (top.Parent()) top = top.Parent();
    top.BringToFront();
  }
  return true;
}

void BasePropertyPage::OnOK() {
  CancelInProgress = 0;
  velko::ui::PropertyPage::OnOK();
  // On its own (no sheet) the page is a dialog: save and end with OK.
  if (Sheet() == nullptr) velko::ui::Dialog::OnOK();
}

void BasePropertyPage::OnCancel() {
  CancelInProgress = 1;
  UpdateData(true);  // outcome not consulted: nothing is checked now
  CMyPropertySheet* sheet = GetSheet();
  if (sheet && sheet->PageCancelled() == 0) {
    CancelInProgress = 0;
    return;
  }
  velko::ui::PropertyPage::OnCancel();
}

bool BasePropertyPage::OnSetActive() {
  if (CMyPropertySheet* sheet = GetSheet()) sheet->UpdateWizardButtons();
  velko::ui::PropertyPage::OnSetActive();
  return true;
}

bool BasePropertyPage::OnQueryCancel() {
  CMyPropertySheet* sheet = GetSheet();
  return sheet ? sheet->ConfirmCancelRegistration() != 0 : true;
}

int BasePropertyPage::OnWizardBack() {
  if (CMyPropertySheet* sheet = GetSheet()) sheet->RecordDirection(0);
  return 0;
}

int BasePropertyPage::OnWizardNext() {
  if (CMyPropertySheet* sheet = GetSheet()) sheet->RecordDirection(1);
  return 0;
}

bool BasePropertyPage::OnWizardFinish() {
  UpdateData(true);  // outcome not consulted
  CMyPropertySheet* sheet = GetSheet();
  return !(sheet && sheet->FinishRegistration() == kNotDelivered);
}

void BasePropertyPage::PrepareControls(Window first) {
  CMyPropertySheet* sheet = GetSheet();
  if (sheet && first) {
    for (Window w = first; w; w = w.NextSibling()) {
      FieldRule rule;
      if (!sheet->LookupFieldRule(w.Id(), rule)) continue;
      std::string className = w.ClassName();
      // The label's asterisk is for the eye; a screen reader says it.
      if (rule.flags & RuleRequired) w.SetAccessibleDescription(kRequiredDescription);
      if (className == "Edit") {
        auto edit = std::make_unique<LimitedEdit>(rule);
        edit->SubclassWindow(w);
        m_limitEdits.push_back(std::move(edit));
      } else if (className == "ComboBox") {
        w.LimitText(rule.limit);
      }
    }
  }
  if (first && first.FirstChild()) PrepareControls(first.FirstChild());
}

void BasePropertyPage::ReplaceBitmapStatics() {
  velko::pictures::ReplaceBitmapStatics(GetWindow(), m_bitmapWindows);
}

void BasePropertyPage::ApplyTransparentColours() {
  for (Window w = GetWindow().FirstChild(); w; w = w.NextSibling()) {
    std::string className = w.ClassName();
    bool transparent = className == "Button" || (className == "Static" && OpaqueStatics == 0);
    QWidget* widget = w.widget();
    if (!widget) continue;
    widget->setAutoFillBackground(!transparent && className == "Static");
    // Buttons never fill their background here; their palette stays, since
    // the style draws check-box and radio outlines with it.
    if (transparent && className == "Static") {
      QPalette palette = widget->palette();
      palette.setBrush(QPalette::Window, Qt::transparent);
      widget->setPalette(palette);
    }
  }
}

// --- CMyPropertyPageAny ----------------------------------------------------------

CMyPropertyPageAny::CMyPropertyPageAny(int16_t templateId) : BasePropertyPage(templateId, 0) {}
CMyPropertyPageAny::CMyPropertyPageAny() = default;
CMyPropertyPageAny::~CMyPropertyPageAny() = default;

}  // namespace velko::wizard
