// The wizard as a comctl32 property sheet in wizard mode.
#include "platform/ui/win32/Win32Ui.h"

// After windows.h, which it needs.
#include <commctrl.h>

namespace velko::ui::win32 {

namespace {
constexpr int kWizardFinished = 12325;  // the Finish button's id

// Check boxes and radio buttons keep a state; push buttons and frames none.
bool HasCheckState(const ControlTemplate& c) {
  if (c.className != "Button") return false;
  switch (c.style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
    case BS_3STATE:
    case BS_AUTO3STATE:
      return true;
    default:
      return false;
  }
}
}  // namespace

WizardSheet::~WizardSheet() {
  Close();
  for (Page* page : pages_) delete page;
}

void WizardSheet::AddPage(const DialogTemplate& page) {
  pages_.push_back(new Page(this, static_cast<int>(pages_.size()), page));
}

INT_PTR WizardSheet::Run(HWND owner) {
  return Start(owner, false);
}

HWND WizardSheet::Open(HWND owner) {
  return Start(owner, true) > 0 ? sheet_ : nullptr;
}

INT_PTR WizardSheet::Start(HWND owner, bool modeless) {
  if (pages_.empty() || sheet_) return -1;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  std::vector<HPROPSHEETPAGE> handles;
  for (Page* page : pages_) {
    page->window = nullptr;
    PROPSHEETPAGEW p{};
    p.dwSize = sizeof p;
    p.dwFlags = PSP_DLGINDIRECT;
    p.hInstance = GetModuleHandleW(nullptr);
    p.pResource = page->resource.Get();
    p.pfnDlgProc = &WizardSheet::PageProc;
    p.lParam = reinterpret_cast<LPARAM>(page);
    HPROPSHEETPAGE handle = CreatePropertySheetPageW(&p);
    if (!handle) {
      for (HPROPSHEETPAGE made : handles) DestroyPropertySheetPage(made);
      return -1;
    }
    handles.push_back(handle);
  }
  const std::wstring caption = Wide(caption_);
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_WIZARD | (modeless ? PSH_MODELESS : 0);
  h.hwndParent = owner;
  h.hInstance = GetModuleHandleW(nullptr);
  h.pszCaption = caption.c_str();
  h.nPages = static_cast<UINT>(handles.size());
  h.phpage = handles.data();
  ended_ = 0;
  const INT_PTR result = PropertySheetW(&h);
  if (modeless) {
    sheet_ = result > 0 ? reinterpret_cast<HWND>(result) : nullptr;
  } else {
    sheet_ = nullptr;
  }
  return result;
}

void WizardSheet::Close() {
  if (sheet_ && IsWindow(sheet_)) DestroyWindow(sheet_);
  sheet_ = nullptr;
}

void WizardSheet::SetWizardButtons(DWORD flags) {
  if (sheet_) PostMessageW(sheet_, PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

void WizardSheet::SetFinishText(const std::string& text) {
  if (!sheet_) return;
  const std::wstring wide = Wide(text);
  SendMessageW(sheet_, PSM_SETFINISHTEXTW, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

bool WizardSheet::SetCurrentPage(int index) {
  if (!sheet_ || index < 0 || index >= PageCount()) return false;
  return SendMessageW(sheet_, PSM_SETCURSEL, static_cast<WPARAM>(index), 0) != FALSE;
}

HWND WizardSheet::CurrentPage() const {
  return sheet_ ? reinterpret_cast<HWND>(SendMessageW(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0))
                : nullptr;
}

int WizardSheet::CurrentIndex() const {
  HWND page = CurrentPage();
  return page ? static_cast<int>(
                    SendMessageW(sheet_, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0))
              : -1;
}

void WizardSheet::SetButtonsFor(int index) {
  DWORD flags = 0;
  if (index > 0) flags |= PSWIZB_BACK;
  flags |= index + 1 < PageCount() ? PSWIZB_NEXT : PSWIZB_FINISH;
  SetWizardButtons(flags);
}

void WizardSheet::Save(const Page& page) {
  for (const ControlTemplate& c : page.dialogTemplate.controls) {
    if (c.id == IDC_STATIC) continue;
    HWND control = GetDlgItem(page.window, c.id);
    if (!control) continue;
    const Key key{page.dialogTemplate.id, c.id};
    if (c.className == "Edit" || c.className == "ComboBox") {
      store_[key] = TextOf(control);
    } else if (HasCheckState(c)) {
      store_[key] = std::to_string(IsDlgButtonChecked(page.window, c.id));
    }
  }
}

void WizardSheet::Load(const Page& page) {
  for (const ControlTemplate& c : page.dialogTemplate.controls) {
    auto it = store_.find(Key{page.dialogTemplate.id, c.id});
    if (it == store_.end()) continue;
    HWND control = GetDlgItem(page.window, c.id);
    if (!control) continue;
    if (c.className == "ComboBox" && (c.style & CBS_DROPDOWNLIST) == CBS_DROPDOWNLIST) {
      const std::wstring text = Wide(it->second);
      const LRESULT at = SendMessageW(control, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>(text.c_str()));
      SendMessageW(control, CB_SETCURSEL,
                   at == CB_ERR ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(at), 0);
    } else if (c.className == "Edit" || c.className == "ComboBox") {
      SetTextOf(control, it->second);
    } else if (HasCheckState(c)) {
      CheckDlgButton(page.window, c.id, static_cast<UINT>(std::stoi(it->second)));
    }
  }
}

INT_PTR CALLBACK WizardSheet::PageProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* page = reinterpret_cast<Page*>(reinterpret_cast<PROPSHEETPAGEW*>(lParam)->lParam);
    SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
    page->window = window;
    page->sheet->sheet_ = GetParent(window);
    FillTemplateEntries(window, page->dialogTemplate);
    return TRUE;
  }
  auto* page = reinterpret_cast<Page*>(GetWindowLongPtrW(window, DWLP_USER));
  if (!page || message != WM_NOTIFY) return FALSE;
  WizardSheet& sheet = *page->sheet;
  LONG_PTR result = 0;
  switch (reinterpret_cast<NMHDR*>(lParam)->code) {
    case PSN_SETACTIVE:
      sheet.Load(*page);
      sheet.SetButtonsFor(page->index);
      break;
    case PSN_KILLACTIVE:
      sheet.Save(*page);
      break;
    case PSN_WIZNEXT:
      if (sheet.onNext_) {
        const int to = sheet.onNext_(sheet, page->dialogTemplate.id, window);
        if (to == -1) {
          result = -1;
        } else if (to != 0) {
          // A page by template id: the sheet's own jump knows resource ids
          // only, so the page is selected by index after this Next is over.
          for (const Page* other : sheet.pages_) {
            if (other->dialogTemplate.id == to) {
              PostMessageW(sheet.sheet_, PSM_SETCURSEL, static_cast<WPARAM>(other->index), 0);
            }
          }
          result = -1;
        }
      }
      break;
    case PSN_WIZFINISH:
      sheet.Save(*page);
      sheet.ended_ = kWizardFinished;
      break;
    case PSN_RESET:
      sheet.ended_ = IDCANCEL;
      break;
    default:
      return FALSE;
  }
  SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace velko::ui::win32
