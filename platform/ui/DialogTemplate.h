// Dialog templates as data: what a Windows dialog resource says, held in
// plain structures so pages, dialogs and the tools share one description.
//
// Coordinates and sizes are dialog units (DLU) relative to the dialog's
// client area; the window layer converts them to pixels with the base units
// of the template's font (an 8-point sans font gives 6 x 13 pixels at
// 96 dpi, so 1 DLU is 6/4 pixels across and 13/8 pixels down).
// Class names are the Win32 ones: "Button", "Edit", "Static", "ComboBox",
// "ListBox"; the style word carries the Win32 bits below.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
// On Windows the names below are the system's own macros, with the same
// values; the layer defines them only where the system does not.
#include <windows.h>
#endif

namespace velko::ui {

#ifndef _WIN32
// Window style bits (Win32 values).
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_VSCROLL = 0x00200000;
inline constexpr uint32_t WS_HSCROLL = 0x00100000;
inline constexpr uint32_t WS_GROUP = 0x00020000;
inline constexpr uint32_t WS_TABSTOP = 0x00010000;

// Button types, bits 0 to 3 of a "Button" style.
inline constexpr uint32_t BS_PUSHBUTTON = 0x0;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
inline constexpr uint32_t BS_CHECKBOX = 0x2;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
inline constexpr uint32_t BS_RADIOBUTTON = 0x4;
inline constexpr uint32_t BS_3STATE = 0x5;
inline constexpr uint32_t BS_AUTO3STATE = 0x6;
inline constexpr uint32_t BS_GROUPBOX = 0x7;
inline constexpr uint32_t BS_USERBUTTON = 0x8;
inline constexpr uint32_t BS_AUTORADIOBUTTON = 0x9;
inline constexpr uint32_t BS_OWNERDRAW = 0xB;
inline constexpr uint32_t BS_TYPEMASK = 0xF;
inline constexpr uint32_t BS_MULTILINE = 0x2000;

// Edit styles.
inline constexpr uint32_t ES_LEFT = 0x0000;
inline constexpr uint32_t ES_CENTER = 0x0001;
inline constexpr uint32_t ES_RIGHT = 0x0002;
inline constexpr uint32_t ES_MULTILINE = 0x0004;
inline constexpr uint32_t ES_UPPERCASE = 0x0008;
inline constexpr uint32_t ES_PASSWORD = 0x0020;
inline constexpr uint32_t ES_AUTOVSCROLL = 0x0040;
inline constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr uint32_t ES_READONLY = 0x0800;
inline constexpr uint32_t ES_WANTRETURN = 0x1000;

// Static styles.
inline constexpr uint32_t SS_LEFT = 0x0;
inline constexpr uint32_t SS_CENTER = 0x1;
inline constexpr uint32_t SS_RIGHT = 0x2;
inline constexpr uint32_t SS_ICON = 0x3;
inline constexpr uint32_t SS_BITMAP = 0xE;
inline constexpr uint32_t SS_LEFTNOWORDWRAP = 0xC;
inline constexpr uint32_t SS_TYPEMASK = 0x1F;
inline constexpr uint32_t SS_NOPREFIX = 0x80;
inline constexpr uint32_t SS_CENTERIMAGE = 0x200;
inline constexpr uint32_t SS_SUNKEN = 0x1000;

// Combo box styles.
inline constexpr uint32_t CBS_SIMPLE = 0x1;
inline constexpr uint32_t CBS_DROPDOWN = 0x2;
inline constexpr uint32_t CBS_DROPDOWNLIST = 0x3;
inline constexpr uint32_t CBS_SORT = 0x100;

// List box styles.
inline constexpr uint32_t LBS_NOTIFY = 0x1;
inline constexpr uint32_t LBS_SORT = 0x2;

// Dialog styles.
inline constexpr uint32_t DS_MODALFRAME = 0x80;
inline constexpr uint32_t DS_CENTER = 0x800;
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t DS_SETFONT = 0x40;

// Extended window styles.
inline constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
inline constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;
inline constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr uint32_t WS_EX_STATICEDGE = 0x00020000;
inline constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;

// Control ids of the standard dialog buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDHELP = 9;
#endif
inline constexpr int IDC_STATIC = -1;

struct ControlTemplate {
  std::string className;  // "Button", "Edit", "Static", "ComboBox", "ListBox"
  std::string text;       // caption or initial text, UTF-8
  int id = IDC_STATIC;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  uint32_t style = WS_CHILD | WS_VISIBLE;
  uint32_t exStyle = 0;
  // Dialog-init list: the entries a combo or list box starts with.
  std::vector<std::string> items;
};

// A visible child control; `style` adds to WS_CHILD | WS_VISIBLE.
inline ControlTemplate ChildControl(std::string className, std::string text, int id, int x, int y,
                                    int cx, int cy, uint32_t style = 0) {
  ControlTemplate c;
  c.className = std::move(className);
  c.text = std::move(text);
  c.id = id;
  c.x = x;
  c.y = y;
  c.cx = cx;
  c.cy = cy;
  c.style = WS_CHILD | WS_VISIBLE | style;
  return c;
}

struct DialogTemplate {
  int id = 0;
  std::string caption;
  std::string fontName = "MS Sans Serif";  // mapped to the desktop sans font
  int fontPointSize = 8;
  bool fontBold = false;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  uint32_t style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  uint32_t exStyle = 0;
  std::vector<ControlTemplate> controls;  // in z-order (tab order)

  // The control with `id`, or nullptr.
  const ControlTemplate* Find(int controlId) const {
    for (const auto& c : controls) {
      if (c.id == controlId) return &c;
    }
    return nullptr;
  }
};

}  // namespace velko::ui
