// The window layer on Win32: the dialog templates of the registry
// (platform/ui/Templates.h) built into dialog resources in memory and
// created by the system (CreateDialogIndirectParam, DialogBoxIndirectParam),
// so Windows itself turns their dialog units into pixels with the base units
// of the template's font; message boxes captioned with the application's
// name; the dialog font by CreateFontIndirect; bitmaps as device-independent
// bitmaps with their palettes; the wizard as a comctl32 property sheet in
// wizard mode (WizardSheet below).
//
// Texts are UTF-8 in the layer and UTF-16 at the system's wide calls.
// The Qt back-end's window classes (Window, Dialog, the wizard's pages) are
// not on this back-end yet: code reaches the windows by their handles.
#pragma once

#include "platform/ui/DialogTemplate.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velko::ui::win32 {

std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

// --- Dialog resources --------------------------------------------------------

// A template as the extended dialog resource (DLGTEMPLATEEX) the system
// reads: DS_SETFONT with the template's font, each control with its class
// name, text, id, style, extended style and rectangle in dialog units, in
// template order. The entries of combo and list boxes are not part of a
// resource: the dialogs of the layer add them when the window is made.
class DialogResource {
 public:
  explicit DialogResource(const DialogTemplate& dialogTemplate);
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }
  size_t Size() const { return words_.size() * sizeof(WORD); }

 private:
  std::vector<WORD> words_;  // WORD items; the vector's storage is DWORD-aligned
};

// Adds a template's combo and list box entries to the controls of `dialog`.
void FillTemplateEntries(HWND dialog, const DialogTemplate& dialogTemplate);

// A modeless dialog on a template: the system creates it and its controls,
// the entries are added, then `proc` gets WM_INITDIALOG with `param`
// (proc may be null: the dialog then destroys itself on IDOK and IDCANCEL).
// Null when the system refuses the template.
HWND CreateTemplateDialog(const DialogTemplate& dialogTemplate, HWND parent, DLGPROC proc = nullptr,
                          LPARAM param = 0);
// The same, modal: returns EndDialog's code, -1 when it cannot be made.
INT_PTR RunTemplateDialog(const DialogTemplate& dialogTemplate, HWND parent, DLGPROC proc = nullptr,
                          LPARAM param = 0);

// A control made after its dialog (a page command's added control):
// `className` ("Button", "Edit", "Static", "ComboBox", "ListBox"), text,
// the style bits as given (WS_CHILD added), the rectangle in the parent's
// client pixels and the control id, with the parent's font, at the bottom
// of the z-order. Null for an unknown class or a null parent.
HWND CreateControl(HWND parent, const std::string& className, const std::string& text, DWORD style,
                   const RECT& rect, int id);

// The window class name of a window ("Edit", "Button", "#32770", ...).
std::string ClassNameOf(HWND window);
// Text of a window or a dialog's control.
std::string TextOf(HWND window);
void SetTextOf(HWND window, const std::string& text);
// A window's rectangle in its parent's client coordinates.
RECT RectInParent(HWND window);

// --- Fonts ---------------------------------------------------------------------

// The dialog font of a template at `dpi`: height -MulDiv(points, dpi, 72),
// weight 700 when bold (else 400), by CreateFontIndirect. The caller
// deletes it (DeleteObject).
HFONT CreateDialogFont(const std::string& name, int points, bool bold, int dpi);

// --- Bitmaps -------------------------------------------------------------------

// A picture of a .bmp file as a device-independent bitmap (a DIB section:
// the file's own pixels, bits and colours) and, for a picture with a colour
// table, a palette of those colours. Both are owned here.
class Dib {
 public:
  Dib() = default;
  ~Dib();
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;
  Dib(Dib&& other) noexcept;
  Dib& operator=(Dib&& other) noexcept;

  // Reads the bytes of a .bmp file (BITMAPFILEHEADER, an info header of 40
  // bytes or more, 1, 4, 8, 24 or 32 bits a pixel, uncompressed). False,
  // with the reason in `error`, for anything else or a damaged file.
  bool Load(const std::vector<uint8_t>& file, std::string& error);

  HBITMAP Bitmap() const { return bitmap_; }
  HPALETTE Palette() const { return palette_; }  // null without a colour table
  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitCount() const { return bitCount_; }
  int ColorCount() const { return colorCount_; }

 private:
  void Release();
  HBITMAP bitmap_ = nullptr;
  HPALETTE palette_ = nullptr;
  int width_ = 0, height_ = 0, bitCount_ = 0, colorCount_ = 0;
};

// --- Message boxes -------------------------------------------------------------

// The name that captions message boxes; set at start-up by each program.
void SetApplicationName(const std::string& name);
std::string ApplicationName();

struct MessageBoxRequest {
  std::string caption;  // the application's name unless one is given
  std::string text;
  unsigned type = MB_OK;
  HWND owner = nullptr;
};
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;

// A modal message box (MessageBoxW) captioned with the application's name
// (or `caption` when not empty); returns IDOK, IDCANCEL, IDYES, ... With a
// hook installed the hook answers instead.
int ShowMessageBox(HWND owner, const std::string& text, unsigned type = MB_OK,
                   const std::string& caption = {});

class ScopedMessageBoxHook {
 public:
  explicit ScopedMessageBoxHook(MessageBoxHook answer);
  explicit ScopedMessageBoxHook(int answer);
  ~ScopedMessageBoxHook();
  ScopedMessageBoxHook(const ScopedMessageBoxHook&) = delete;
  ScopedMessageBoxHook& operator=(const ScopedMessageBoxHook&) = delete;
  std::vector<MessageBoxRequest> seen;

 private:
  MessageBoxHook answer_;
  MessageBoxHook previous_;
};

// --- The wizard sheet ------------------------------------------------------------

// A comctl32 property sheet in wizard mode (PropertySheet with PSH_WIZARD)
// whose pages are dialog templates. The sheet keeps a store of the pages'
// values by control id: leaving a page (Next, Back, Finish) saves the text
// of its edits and combo boxes and the state of its check boxes and radio
// buttons; a page shown again gets them back. On each activation the sheet
// sets the buttons (PSM_SETWIZBUTTONS): Back but on the first page, Finish
// in place of Next on the last. A page's OnNext may refuse (return -1, the
// page stays, nothing is saved) or name a template id to go to instead of
// the next page.
class WizardSheet {
 public:
  using NextHandler = std::function<int(WizardSheet& sheet, int templateId, HWND page)>;

  WizardSheet() = default;
  WizardSheet(const WizardSheet&) = delete;
  WizardSheet& operator=(const WizardSheet&) = delete;
  ~WizardSheet();

  void SetCaption(const std::string& caption) { caption_ = caption; }
  // Pages in order; the template is copied.
  void AddPage(const DialogTemplate& page);
  int PageCount() const { return static_cast<int>(pages_.size()); }
  void SetNextHandler(NextHandler handler) { onNext_ = std::move(handler); }

  // Modal: runs the sheet until Finish or Cancel and returns what
  // PropertySheet returns (> 0 after Finish, 0 after Cancel, -1 on failure).
  INT_PTR Run(HWND owner);
  // Modeless (PSH_MODELESS): the sheet's window, null on failure. The
  // caller pumps messages (IsDialogMessage with the sheet's window) and
  // calls Finished() to learn when the sheet is done.
  HWND Open(HWND owner);
  HWND Window() const { return sheet_; }
  // After a modeless run: Finish (ID_WIZFINISH) or Cancel (IDCANCEL) was
  // pressed, 0 while it is still open.
  int Finished() const { return ended_; }
  // Destroys a modeless sheet's window.
  void Close();

  // The wizard-buttons message, the set-Finish-text message and the page
  // selection message (PSM_SETCURSEL) to the open sheet.
  void SetWizardButtons(DWORD flags);
  void SetFinishText(const std::string& text);
  bool SetCurrentPage(int index);
  // The page shown now (its window and index; -1 when none).
  HWND CurrentPage() const;
  int CurrentIndex() const;

  // The values saved from the pages, by page template id and control id
  // (pages may use the same control id for different fields).
  using Key = std::pair<int, int>;
  const std::map<Key, std::string>& Store() const { return store_; }

 private:
  struct Page;
  static INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Start(HWND owner, bool modeless);
  void Save(const Page& page);
  void Load(const Page& page);
  void SetButtonsFor(int index);

  struct Page {
    Page(WizardSheet* s, int i, const DialogTemplate& t)
        : sheet(s), index(i), dialogTemplate(t), resource(t) {}
    WizardSheet* sheet;
    int index;
    DialogTemplate dialogTemplate;
    DialogResource resource;
    HWND window = nullptr;
  };
  std::string caption_;
  std::vector<Page*> pages_;  // owned; stable addresses for the pages' lParam
  NextHandler onNext_;
  std::map<Key, std::string> store_;
  HWND sheet_ = nullptr;
  int ended_ = 0;
};

}  // namespace velko::ui::win32
