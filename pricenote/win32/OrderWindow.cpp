#include "pricenote/win32/OrderWindow.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/settings/Settings.h"
#include "platform/shell/Shell.h"
#include "product/Product.h"

namespace velko::pricenote {

using namespace velko::ui::win32;

namespace {

constexpr wchar_t kClass[] = L"TOrderDlg";
constexpr int kUrlId = 101;

std::vector<uint8_t> BoxPicture() {
  HRSRC found = FindResourceW(nullptr, L"PRICENOTE_BOX", MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
  if (!bytes) return {};
  return std::vector<uint8_t>(bytes, bytes + SizeofResource(nullptr, found));
}

// Every colour-table entry of the key colour (that of the bottom-left
// pixel) becomes `background`, as a see-through colour of the form shows.
void SeeThrough(const Dib& dib, COLORREF background) {
  if (dib.ColorCount() == 0 || dib.BitCount() != 8) return;
  DIBSECTION section{};
  if (!GetObjectW(dib.Bitmap(), sizeof section, &section) || !section.dsBm.bmBits) return;
  // Bottom-up rows: the first byte is the bottom-left pixel.
  const uint8_t key = *static_cast<const uint8_t*>(section.dsBm.bmBits);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib.Bitmap());
  std::vector<RGBQUAD> table(static_cast<size_t>(dib.ColorCount()));
  GetDIBColorTable(dc, 0, static_cast<UINT>(table.size()), table.data());
  const RGBQUAD keyColor = table[key];
  const RGBQUAD replaced{GetBValue(background), GetGValue(background), GetRValue(background), 0};
  for (RGBQUAD& entry : table) {
    if (entry.rgbRed == keyColor.rgbRed && entry.rgbGreen == keyColor.rgbGreen &&
        entry.rgbBlue == keyColor.rgbBlue) {
      entry = replaced;
    }
  }
  SetDIBColorTable(dc, 0, static_cast<UINT>(table.size()), table.data());
  SelectObject(dc, old);
  DeleteDC(dc);
}

}  // namespace

const char* OrderWindow::ApplicationTitle() {
  return velko::product::kOrderAppTitle;
}

OrderWindow::OrderWindow(Opener opener)
    : opener_(opener ? std::move(opener)
                     : Opener([](const std::string& address) { shell::OpenAddress(address); })) {
  static const ATOM registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &OrderWindow::Proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    c.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    c.lpszClassName = kClass;
    return RegisterClassExW(&c);
  }();
  if (!registered) return;
  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // The form is measured from its client area, 510 x 221 at (192, 108)
  // inside a sizeable frame with a caption.
  constexpr DWORD style = WS_OVERLAPPEDWINDOW;
  RECT frame{0, 0, Scale(510), Scale(221)};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  window =
      CreateWindowExW(0, kClass, Wide(velko::product::kOrderCaption).c_str(), style, Scale(192),
                      Scale(108), frame.right - frame.left, frame.bottom - frame.top, nullptr,
                      nullptr, GetModuleHandleW(nullptr), this);
  if (window) Build();
}

OrderWindow::~OrderWindow() {
  if (window) DestroyWindow(window);
  for (HFONT font : {formFont_, labelFont_, linkFont_}) {
    if (font) DeleteObject(font);
  }
}

HWND OrderWindow::Label(const std::string& text, int x, int y, int cx, int cy, DWORD style,
                        HFONT font) {
  // Group box contents sit in the box: its origin is the form's (168, 25).
  const int left = Scale(168 + x), top = Scale(25 + y);
  int width = Scale(cx), height = Scale(cy);
  // Labels size themselves to their text: a single line grows to the
  // right, a wrapped one downwards; none gets smaller than its place.
  const std::wstring wide = Wide(text);
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  RECT measured{0, 0, width, 0};
  const UINT how =
      DT_CALCRECT | DT_NOPREFIX | ((style & SS_TYPEMASK) == SS_LEFT ? DT_WORDBREAK : DT_SINGLELINE);
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &measured, how);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  if ((style & SS_TYPEMASK) == SS_LEFT) {
    height = std::max(height, static_cast<int>(measured.bottom));
  } else {
    width = std::max(width, static_cast<int>(measured.right));
    height = std::max(height, static_cast<int>(measured.bottom));
  }
  HWND label =
      CreateWindowExW(0, L"Static", wide.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX | style, left,
                      top, width, height, window, nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return label;
}

void OrderWindow::Build() {
  const auto& settings = velko::settings::Current();
  address_ = settings.Get(velko::settings::kOrderWebAddress);
  const std::string phone = settings.Get(velko::settings::kOrderTelephoneNumber);

  formFont_ = CreateDialogFont("MS Sans Serif", 8, false, dpi_);
  labelFont_ = CreateDialogFont("MS Sans Serif", 10, false, dpi_);
  LOGFONTW link{};
  GetObjectW(labelFont_, sizeof link, &link);
  link.lfUnderline = TRUE;
  linkFont_ = CreateFontIndirectW(&link);
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_), FALSE);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  Image = CreateWindowExW(0, L"Static", nullptr, WS_CHILD | WS_VISIBLE | SS_BITMAP | SS_CENTERIMAGE,
                          Scale(8), Scale(8), Scale(147), Scale(197), window, nullptr, instance,
                          nullptr);
  std::string error;
  if (picture_.Load(BoxPicture(), error)) {
    SeeThrough(picture_, GetSysColor(COLOR_BTNFACE));
    SendMessageW(Image, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture_.Bitmap()));
  }
  // Tab order: the group box first, then the button.
  GroupBox = CreateWindowExW(
      0, L"Button", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_GROUPBOX,
      Scale(168), Scale(25), Scale(329), Scale(154), window, nullptr, instance, nullptr);
  SendMessageW(GroupBox, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_), FALSE);
  paragraph1 = Label(velko::product::kOrderPricingText, 12, 18, 306, 48, SS_LEFT, labelFont_);
  paragraph2 = Label("For product and pricing information, visit us at:  ", 12, 83, 274, 16,
                     SS_LEFTNOWORDWRAP, labelFont_);
  URL = Label(address_, 12, 100, 209, 16, SS_LEFTNOWORDWRAP | SS_NOTIFY, linkFont_);
  SetWindowLongPtrW(URL, GWLP_ID, kUrlId);
  phonenumber =
      Label("Or call " + phone + " to order.", 12, 121, 182, 16, SS_LEFTNOWORDWRAP, labelFont_);
  closeBtn = CreateWindowExW(
      0, L"Button", L"Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON,
      Scale(422), Scale(189), Scale(75), Scale(25), window,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), instance, nullptr);
  SendMessageW(closeBtn, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_), FALSE);
}

void OrderWindow::Show() {
  if (!window) return;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
}

void OrderWindow::URLClick() {
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));  // IDC_WAIT
  opener_(address_);
  SetCursor(previous);
}

LRESULT CALLBACK OrderWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<OrderWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window = window;
  }
  auto* self = reinterpret_cast<OrderWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT OrderWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == BN_CLICKED) {
        DestroyWindow(window);
        return 0;
      }
      if (LOWORD(wParam) == kUrlId && HIWORD(wParam) == STN_CLICKED) {
        URLClick();
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      const bool link = reinterpret_cast<HWND>(lParam) == URL;
      SetTextColor(dc, link ? RGB(0, 0, 255) : RGB(0, 0, 0));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wParam) == URL) {
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
        return TRUE;
      }
      break;
    case WM_DESTROY: {
      const bool quit = quitWhenClosed_;
      window = Image = GroupBox = paragraph1 = paragraph2 = URL = phonenumber = closeBtn = nullptr;
      if (quit) PostQuitMessage(0);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace velko::pricenote
