// Dialog templates as the extended dialog resource the system reads.
#include "platform/ui/win32/Win32Ui.h"

namespace velko::ui::win32 {

namespace {

void PutDword(std::vector<WORD>& words, DWORD value) {
  words.push_back(LOWORD(value));
  words.push_back(HIWORD(value));
}

void PutShort(std::vector<WORD>& words, int value) {
  words.push_back(static_cast<WORD>(static_cast<int16_t>(value)));
}

void PutString(std::vector<WORD>& words, const std::string& text) {
  for (wchar_t c : Wide(text)) words.push_back(static_cast<WORD>(c));
  words.push_back(0);
}

void AlignToDword(std::vector<WORD>& words) {
  if (words.size() % 2 != 0) words.push_back(0);
}

}  // namespace

DialogResource::DialogResource(const DialogTemplate& t) {
  std::vector<WORD>& w = words_;
  w.push_back(1);       // dlgVer
  w.push_back(0xFFFF);  // signature: extended
  PutDword(w, 0);       // helpID
  PutDword(w, t.exStyle);
  PutDword(w, t.style | DS_SETFONT);
  w.push_back(static_cast<WORD>(t.controls.size()));
  PutShort(w, t.x);
  PutShort(w, t.y);
  PutShort(w, t.cx);
  PutShort(w, t.cy);
  w.push_back(0);  // no menu
  w.push_back(0);  // the dialog class
  PutString(w, t.caption);
  w.push_back(static_cast<WORD>(t.fontPointSize));
  w.push_back(t.fontBold ? FW_BOLD : FW_NORMAL);
  w.push_back(MAKEWORD(FALSE, DEFAULT_CHARSET));  // italic, charset
  PutString(w, t.fontName);
  for (const ControlTemplate& c : t.controls) {
    AlignToDword(w);
    PutDword(w, 0);  // helpID
    PutDword(w, c.exStyle);
    PutDword(w, c.style);
    PutShort(w, c.x);
    PutShort(w, c.y);
    PutShort(w, c.cx);
    PutShort(w, c.cy);
    PutDword(w, static_cast<DWORD>(c.id));
    PutString(w, c.className);
    PutString(w, c.text);
    w.push_back(0);  // no creation data
  }
}

}  // namespace velko::ui::win32
