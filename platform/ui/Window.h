// A window handle of the layer: what an HWND is to the Win32 code of the
// kit, over a QWidget. It answers the questions the pages and dialogs ask
// of their controls (class name, id, style bits, text, check state,
// rectangle, visibility, z-order) and performs the control operations they
// use (move, show, enable, focus, edit selection, combo and list entries).
//
// A Window is a small value that does not own the widget; it turns null
// when the widget is destroyed, and every operation on a null or unsuitable
// window does nothing and returns the failure value given below (empty
// text, -1 for indexes, false). Only widgets created or attached by this
// layer are windows: the walk over children sees no Qt internals.
//
// Z-order follows Windows: the first child is the top of the order and is
// the first control of its template; NextSibling walks down. Controls made
// later (CreateControl) go to the bottom. Radio buttons group by WS_GROUP
// runs in this order: a run starts at a control with WS_GROUP (or the first
// child) and ends before the next control with WS_GROUP.
//
// Class names: "Button" (push buttons, check boxes, radio buttons and group
// frames; the type is bits 0 to 3 of the style), "Edit", "Static",
// "ComboBox", "ListBox", "#32770" for dialogs, pages and the wizard sheet,
// and the names of windows attached by other code (picture windows).
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/ui/DialogTemplate.h"

class QFont;
class QPixmap;
class QIcon;

namespace velko::ui {

class Dialog;

// Notification codes of WM_COMMAND (Win32 values), delivered with the
// control id to Dialog::OnCommand of the control's dialog.
inline constexpr int BN_CLICKED = 0;
inline constexpr int EN_SETFOCUS = 0x100;
inline constexpr int EN_KILLFOCUS = 0x200;
inline constexpr int EN_CHANGE = 0x300;
inline constexpr int EN_MAXTEXT = 0x501;
inline constexpr int CBN_SELCHANGE = 1;
inline constexpr int CBN_DBLCLK = 2;
inline constexpr int CBN_SETFOCUS = 3;
inline constexpr int CBN_KILLFOCUS = 4;
inline constexpr int CBN_EDITCHANGE = 5;
inline constexpr int LBN_SELCHANGE = 1;
inline constexpr int LBN_DBLCLK = 2;

// Check states.
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BST_INDETERMINATE = 2;

// Combo and list box failure value.
inline constexpr int CB_ERR = -1;
inline constexpr int LB_ERR = -1;

// A Win32 RECT: right and bottom are outside.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
  // True when (x, y) lies inside: left and top edges count, right and
  // bottom do not.
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class Window {
 public:
  Window() = default;
  explicit Window(QWidget* widget) : w_(widget) {}

  // The window of a widget only when the layer knows it; else null.
  static Window FromWidget(QWidget* widget);

  QWidget* widget() const { return w_.data(); }
  bool IsNull() const { return w_.isNull(); }
  explicit operator bool() const { return !IsNull(); }
  bool operator==(const Window& o) const { return w_.data() == o.w_.data(); }

  // --- Identity -------------------------------------------------------
  // "Edit", "Button", ...; empty for a null window. The name lives as
  // long as the window.
  const std::string& ClassName() const;
  // Control id; 0 for a null window or a top-level one.
  int Id() const;
  void SetId(int id);
  // Style word: the bits given at creation with WS_VISIBLE and WS_DISABLED
  // reflecting the window's own state now.
  uint32_t Style() const;
  uint32_t ExStyle() const;
  // Replaces the extended style (SetWindowLong with GWL_EXSTYLE).
  void SetExStyle(uint32_t exStyle);
  // The button type (bits 0 to 3 of the style); -1 when not a "Button".
  int ButtonType() const;
  // The dialog (or page, or sheet) object whose window this is, or nullptr.
  Dialog* OwnerDialog() const;

  // --- Tree and z-order ------------------------------------------------
  Window Parent() const;       // null for a top-level window
  Window FirstChild() const;   // top of the z-order, or null
  Window NextSibling() const;  // the next lower sibling, or null
  Window PrevSibling() const;
  // The first direct child with this id, or null.
  Window GetDlgItem(int id) const;
  // Puts this window directly below `above` in z-order (same parent);
  // false when they are not siblings.
  bool PlaceBehind(const Window& above);

  // --- Text ------------------------------------------------------------
  // The window text: caption of buttons, statics and windows, contents of
  // edits (multi-line edits give "\r\n" line ends), the edit part or the
  // selected entry of a combo box.
  std::string Text() const;
  void SetText(const std::string& text);
  int TextLength() const;
  void SetFont(const QFont& font);
  QFont Font() const;
  // What a screen reader says of the control besides its name ("required"
  // of a field that must be filled in), shown as the translator shows it.
  void SetAccessibleDescription(const std::string& text);
  std::string AccessibleDescription() const;
  // The accessible name: a control without a caption of its own is named
  // after the static text just before it in its template (its label, whose
  // buddy it is), as Windows names it; others by their own text.
  std::string AccessibleName() const;

  // --- Buttons ----------------------------------------------------------
  // BST_* of check boxes and radio buttons; BST_UNCHECKED otherwise.
  int Check() const;
  // Sets the state only (no notification, no unchecking of the group),
  // like BM_SETCHECK.
  void SetCheck(int state);
  // Clicks the control as the user would (BM_CLICK): auto buttons change,
  // the dialog gets BN_CLICKED. Does nothing when disabled or hidden.
  void Click();
  // The first and last control of this window's WS_GROUP run.
  Window GroupFirst() const;
  Window GroupLast() const;

  // --- Geometry and state ---------------------------------------------
  // In the parent's client pixels (screen pixels for a top-level window).
  Rect GetRect() const;
  // Client area, from (0, 0).
  Rect ClientRect() const;
  void Move(const Rect& rect);
  void MoveTo(int x, int y);
  void Resize(int width, int height);
  // Shows without activating (SW_SHOWNA) or hides.
  void Show(bool show = true);
  void Hide() { Show(false); }
  // WS_VISIBLE of this window itself.
  bool IsShown() const;
  // Visible on screen: shown and every ancestor shown (IsWindowVisible).
  bool IsVisible() const;
  void Enable(bool enable = true);
  bool IsEnabled() const;
  void SetFocus();
  bool HasFocus() const;
  // Top-level window: raise and make active (SetForegroundWindow).
  void BringToFront();
  void Invalidate();
  // Paints the window and its children now and hands the picture to the
  // display before returning (UpdateWindow); no events are processed. A
  // top-level window that the display has not put on the screen yet gets
  // nothing painted (see WaitUntilShown).
  void UpdateWindow();
  // For a window whose top-level window was just shown: processes the
  // events that are not user input until the display has put it on the
  // screen, then paints it. False when `timeoutMs` ran out first or the
  // window is hidden.
  bool WaitUntilShown(int timeoutMs);
  // Destroys the window and its children; the handle turns null.
  void Destroy();

  // --- Edits --------------------------------------------------------------
  // Selects characters start..end (end -1 means to the end); positions
  // beyond the text are clamped, as EM_SETSEL does.
  void SetSel(int start, int end);
  // Start and end of the selection; {0, 0} when not an edit.
  std::pair<int, int> GetSel() const;
  // Replaces the selection with `text` (caret after it) and scrolls the
  // caret into view.
  void ReplaceSel(const std::string& text);
  // Maximum length of what the user types or pastes (EM_LIMITTEXT /
  // CB_LIMITTEXT; 0 = no limit); text set by the program is not cut.
  void LimitText(int maxChars);
  // Called with each typed character before the edit handles it (also the
  // edit part of a combo box); returning false drops the character.
  // Characters are the typed text's code units: Latin-1 range as 0..255.
  using CharFilter = std::function<bool(Window edit, int ch)>;
  void SetCharFilter(CharFilter filter);

  // --- Combo and list boxes ---------------------------------------------
  // Appends (or inserts sorted with CBS_SORT / LBS_SORT); returns the index.
  int AddString(const std::string& text);
  // At index (-1 appends); returns the index or CB_ERR.
  int InsertString(int index, const std::string& text);
  int DeleteString(int index);  // remaining count or CB_ERR
  void ResetContent();
  int GetCount() const;
  // Selected index or CB_ERR (-1).
  int GetCurSel() const;
  // Selects `index` (-1 clears); returns index or CB_ERR; no notification.
  int SetCurSel(int index);
  // Entry text; empty for a bad index.
  std::string GetLBText(int index) const;
  // Case-insensitive search after `start` (-1: from the top), wrapping
  // around; CB_ERR when not found. Exact: whole text; else prefix.
  int FindStringExact(int start, const std::string& text) const;
  int FindString(int start, const std::string& text) const;
  // Selects the first entry beginning with text; returns it or CB_ERR.
  int SelectString(int start, const std::string& text);

  // --- Pictures -----------------------------------------------------------
  // Shows a picture in a "Static" (SS_ICON / SS_BITMAP) control.
  void SetPixmap(const QPixmap& pixmap);
  // Window icon of a top-level window.
  void SetIcon(const QIcon& icon);

 private:
  QPointer<QWidget> w_;
};

// Creates a control as a child of `parent`: className "Button", "Edit",
// "Static", "ComboBox" or "ListBox", with the style bits, text, rectangle
// (parent client pixels) and control id. The control goes to the bottom of
// the z-order and is visible when WS_VISIBLE is set. Returns a null window
// for an unknown class or a null parent.
Window CreateControl(const Window& parent, const std::string& className, const std::string& text,
                     uint32_t style, const Rect& rect, int id);

// Makes `widget` (already a child of `parent`'s widget, or re-parented
// here) a window of the layer with the given class name, text, style and
// id, placed at the bottom of the z-order. Used for windows of our own
// kinds (picture windows). Returns the window, null when either is null.
Window AttachWindow(const Window& parent, QWidget* widget, const std::string& className,
                    const std::string& text, uint32_t style, const Rect& rect, int id);

}  // namespace velko::ui
