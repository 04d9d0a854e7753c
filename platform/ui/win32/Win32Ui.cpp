#include "platform/ui/win32/Win32Ui.h"

#include <cstring>
#include <memory>
#include <utility>

namespace velko::ui::win32 {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

// --- Dialogs ---------------------------------------------------------------------

void FillTemplateEntries(HWND dialog, const DialogTemplate& t) {
  for (const ControlTemplate& c : t.controls) {
    if (c.items.empty()) continue;
    HWND control = GetDlgItem(dialog, c.id);
    if (!control) continue;
    const std::string kind = ClassNameOf(control);
    const UINT add = kind == "ComboBox" ? CB_ADDSTRING : kind == "ListBox" ? LB_ADDSTRING : 0;
    if (add == 0) continue;
    for (const std::string& item : c.items) {
      const std::wstring text = Wide(item);
      SendMessageW(control, add, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
  }
}

namespace {

// What a template dialog's own procedure needs until the window goes.
struct TemplateDialog {
  const DialogTemplate* dialogTemplate;
  DLGPROC proc;
  LPARAM param;
  bool modeless;
};
constexpr wchar_t kDialogProp[] = L"velko.ui.dialog";

INT_PTR CALLBACK TemplateProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* d = static_cast<TemplateDialog*>(GetPropW(dialog, kDialogProp));
  if (message == WM_INITDIALOG) {
    d = reinterpret_cast<TemplateDialog*>(lParam);
    SetPropW(dialog, kDialogProp, d);
    FillTemplateEntries(dialog, *d->dialogTemplate);
    lParam = d->param;
  }
  if (!d) return FALSE;
  INT_PTR result = FALSE;
  if (d->proc) {
    result = d->proc(dialog, message, wParam, lParam);
  } else if (message == WM_INITDIALOG) {
    result = TRUE;
  } else if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    if (d->modeless) {
      DestroyWindow(dialog);
    } else {
      EndDialog(dialog, LOWORD(wParam));
    }
    result = TRUE;
  }
  if (message == WM_NCDESTROY) {
    RemovePropW(dialog, kDialogProp);
    if (d->modeless) delete d;
  }
  return result;
}

}  // namespace

HWND CreateTemplateDialog(const DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param) {
  const DialogResource resource(t);
  auto d = std::make_unique<TemplateDialog>(TemplateDialog{&t, proc, param, true});
  HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), resource.Get(), parent,
                                           TemplateProc, reinterpret_cast<LPARAM>(d.get()));
  // Once made, the window owns the record (deleted at WM_NCDESTROY); when
  // the system refused the template, the window never had it.
  if (dialog) d.release();
  return dialog;
}

INT_PTR RunTemplateDialog(const DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param) {
  const DialogResource resource(t);
  TemplateDialog d{&t, proc, param, false};
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), resource.Get(), parent, TemplateProc,
                                 reinterpret_cast<LPARAM>(&d));
}

HWND CreateControl(HWND parent, const std::string& className, const std::string& text, DWORD style,
                   const RECT& rect, int id) {
  if (!parent) return nullptr;
  HWND control = CreateWindowExW(
      0, Wide(className).c_str(), Wide(text).c_str(), style | WS_CHILD, rect.left, rect.top,
      rect.right - rect.left, rect.bottom - rect.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (!control) return nullptr;
  SendMessageW(control, WM_SETFONT, static_cast<WPARAM>(SendMessageW(parent, WM_GETFONT, 0, 0)),
               FALSE);
  SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return control;
}

std::string ClassNameOf(HWND window) {
  wchar_t name[256] = {};
  const int n = GetClassNameW(window, name, 256);
  return n > 0 ? Narrow(std::wstring(name, static_cast<size_t>(n))) : std::string();
}

std::string TextOf(HWND window) {
  const int n = GetWindowTextLengthW(window);
  if (n <= 0) return {};
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), n + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return Narrow(text);
}

void SetTextOf(HWND window, const std::string& text) {
  SetWindowTextW(window, Wide(text).c_str());
}

RECT RectInParent(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// --- Fonts -----------------------------------------------------------------------

HFONT CreateDialogFont(const std::string& name, int points, bool bold, int dpi) {
  LOGFONTW font{};
  font.lfHeight = -MulDiv(points, dpi, 72);
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  const std::wstring face = Wide(name).substr(0, LF_FACESIZE - 1);
  std::memcpy(font.lfFaceName, face.c_str(), (face.size() + 1) * sizeof(wchar_t));
  return CreateFontIndirectW(&font);
}

// --- Bitmaps ---------------------------------------------------------------------

Dib::~Dib() {
  Release();
}

Dib::Dib(Dib&& other) noexcept {
  *this = std::move(other);
}

Dib& Dib::operator=(Dib&& other) noexcept {
  if (this != &other) {
    Release();
    std::swap(bitmap_, other.bitmap_);
    std::swap(palette_, other.palette_);
    width_ = other.width_;
    height_ = other.height_;
    bitCount_ = other.bitCount_;
    colorCount_ = other.colorCount_;
  }
  return *this;
}

void Dib::Release() {
  if (bitmap_) DeleteObject(bitmap_);
  if (palette_) DeleteObject(palette_);
  bitmap_ = nullptr;
  palette_ = nullptr;
  width_ = height_ = bitCount_ = colorCount_ = 0;
}

namespace {
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
}  // namespace

bool Dib::Load(const std::vector<uint8_t>& file, std::string& error) {
  Release();
  constexpr size_t kFileHeader = 14;
  if (file.size() < kFileHeader + 40 || file[0] != 'B' || file[1] != 'M') {
    error = "not a bitmap file";
    return false;
  }
  const uint32_t bitsAt = Le32(file, 10);
  const uint32_t infoSize = Le32(file, kFileHeader);
  const int32_t width = static_cast<int32_t>(Le32(file, kFileHeader + 4));
  const int32_t height = static_cast<int32_t>(Le32(file, kFileHeader + 8));
  const int bitCount = Le16(file, kFileHeader + 14);
  const uint32_t compression = Le32(file, kFileHeader + 16);
  uint32_t used = Le32(file, kFileHeader + 32);
  if (infoSize < 40 || infoSize > file.size() - kFileHeader) {
    error = "the bitmap's header is damaged";
    return false;
  }
  if (compression != BI_RGB ||
      (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)) {
    error = "only uncompressed bitmaps of 1, 4, 8, 24 or 32 bits a pixel are read";
    return false;
  }
  if (width <= 0 || width > 16384 || height == 0 || height < -16384 || height > 16384) {
    error = "the bitmap's size is out of range";
    return false;
  }
  const uint32_t maxColors = bitCount <= 8 ? 1u << bitCount : 0;
  if (used == 0 || used > maxColors) used = maxColors;
  const size_t tableAt = kFileHeader + infoSize;
  const size_t tableBytes = size_t{used} * 4;
  const size_t rows = static_cast<size_t>(height < 0 ? -height : height);
  const size_t stride =
      ((static_cast<size_t>(width) * static_cast<size_t>(bitCount) + 31) / 32) * 4;
  if (tableAt + tableBytes > file.size() || bitsAt < tableAt + tableBytes || bitsAt > file.size() ||
      file.size() - bitsAt < stride * rows) {
    error = "the bitmap file is cut short";
    return false;
  }
  // The header the system reads: the file's own info header with its
  // colour table right behind it.
  std::vector<uint8_t> info(40 + tableBytes);
  std::memcpy(info.data(), file.data() + kFileHeader, 40);
  reinterpret_cast<BITMAPINFOHEADER*>(info.data())->biSize = 40;
  reinterpret_cast<BITMAPINFOHEADER*>(info.data())->biClrUsed = used;
  if (tableBytes) std::memcpy(info.data() + 40, file.data() + tableAt, tableBytes);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()),
                                    DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    error = "the system could not make the bitmap";
    return false;
  }
  std::memcpy(bits, file.data() + bitsAt, stride * rows);
  bitmap_ = bitmap;
  width_ = width;
  height_ = static_cast<int>(rows);
  bitCount_ = bitCount;
  colorCount_ = static_cast<int>(used);
  if (used > 0) {
    std::vector<uint8_t> logical(sizeof(LOGPALETTE) + used * sizeof(PALETTEENTRY));
    auto* palette = reinterpret_cast<LOGPALETTE*>(logical.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<WORD>(used);
    for (uint32_t i = 0; i < used; ++i) {
      const uint8_t* quad = file.data() + tableAt + i * 4;  // blue, green, red, reserved
      palette->palPalEntry[i] = PALETTEENTRY{quad[2], quad[1], quad[0], 0};
    }
    palette_ = CreatePalette(palette);
  }
  return true;
}

// --- Message boxes ---------------------------------------------------------------

namespace {
std::string& AppName() {
  static std::string name = "Velko";
  return name;
}
MessageBoxHook& CurrentHook() {
  static MessageBoxHook hook;
  return hook;
}
}  // namespace

void SetApplicationName(const std::string& name) {
  AppName() = name;
}

std::string ApplicationName() {
  return AppName();
}

int ShowMessageBox(HWND owner, const std::string& text, unsigned type, const std::string& caption) {
  const MessageBoxRequest request{caption.empty() ? ApplicationName() : caption, text, type, owner};
  if (CurrentHook()) return CurrentHook()(request);
  return MessageBoxW(owner, Wide(request.text).c_str(), Wide(request.caption).c_str(), type);
}

ScopedMessageBoxHook::ScopedMessageBoxHook(MessageBoxHook answer)
    : answer_(std::move(answer)), previous_(CurrentHook()) {
  CurrentHook() = [this](const MessageBoxRequest& request) {
    seen.push_back(request);
    return answer_(request);
  };
}

ScopedMessageBoxHook::ScopedMessageBoxHook(int answer)
    : ScopedMessageBoxHook([answer](const MessageBoxRequest&) { return answer; }) {}

ScopedMessageBoxHook::~ScopedMessageBoxHook() {
  CurrentHook() = previous_;
}

}  // namespace velko::ui::win32
