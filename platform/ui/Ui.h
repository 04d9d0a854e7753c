// Process-wide services of the window layer: the Qt application behind it,
// the one place where text crosses between our byte strings and Qt, message
// boxes captioned with the application's name, the default beep, the
// Save As dialog and event pumping.
//
// Every entry point of the layer calls EnsureApplication(), so a test or a
// tool needs no set-up of its own; a program may create its QApplication
// first. The dialog font ("MS Sans Serif" in the templates) maps to the
// desktop sans font, semi-condensed, so that an 8-point font gives the base units
// 6 x 13 at 96 dpi, also on the offscreen platform.
//
// Message boxes, the beep and the file dialog can be answered by a hook, so
// tests see what the user would see and answer it without a window.
//
// The windows keep the kit's own texts, and show what a text translator
// makes of them (the user's language, an accelerator's '&'): see
// SetTextTranslator.
#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QFont;

namespace velko::ui {

class Window;

// Message box types (Win32 values).
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_TYPEMASK = 0xF;
inline constexpr unsigned MB_ICONHAND = 0x10;
inline constexpr unsigned MB_ICONSTOP = 0x10;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONASTERISK = 0x40;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_ICONMASK = 0xF0;
inline constexpr unsigned MB_DEFBUTTON1 = 0x000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_DEFMASK = 0xF00;
inline constexpr unsigned MB_APPLMODAL = 0x0;
inline constexpr unsigned MB_TASKMODAL = 0x2000;
inline constexpr unsigned MB_SETFOREGROUND = 0x10000;
inline constexpr unsigned MB_TOPMOST = 0x40000;

// Message box results (Win32 values; IDOK and IDCANCEL are also the ids of
// the standard dialog buttons, see DialogTemplate.h).
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Makes sure a QApplication exists (creating one with the program name
// "velko" when none does) and installs the dialog font. Safe to call often.
void EnsureApplication();

// The name that captions message boxes. Set at start-up by each program;
// until then the Qt application name.
void SetApplicationName(const std::string& name);
std::string ApplicationName();

// Our strings are UTF-8 bytes in the system charset; these are the only
// conversions between them and Qt. Bytes that are not UTF-8 come out as
// U+FFFD and back as its UTF-8 form.
QString ToQt(const std::string& text);
std::string FromQt(const QString& text);

// The font of a dialog template at the screen's resolution: pixel height
// MulDiv(points, dpi, 72), weight 700 when bold. Template font names map to
// the desktop sans fonts ("MS Sans Serif" -> semi-condensed DejaVu Sans).
QFont DialogFont(const std::string& name, int points, bool bold);

// The picture to draw on `device` (a window or a painter's device): `twice`,
// the same picture drawn at twice its size for screens of two device pixels
// to a pixel, where the device has at least two and `twice` is exactly
// twice `once`'s size; else `once`. The picture returned carries its device
// pixel ratio (2 or 1), so either takes `once`'s size in pixels.
QImage PictureFor(const QPaintDevice* device, const QImage& once, const QImage& twice);

// --- What the windows show ---------------------------------------------

// The windows of the layer keep the texts they are given (what Text(),
// GetLBText and the message box hook give back, what the pages collect)
// and show the translator's text for each: captions, statics, buttons,
// group frames, the entries of combo and list boxes, message boxes, and
// the accessible names and descriptions. `templateId` is the template of
// the window's dialog (0: none, a message box); nullopt shows the text as
// it is. Without a translator every text is shown as it is.
using TextTranslator =
    std::function<std::optional<std::string>(int templateId, std::string_view text)>;
void SetTextTranslator(TextTranslator translator);
// `text` of the template `templateId` as the windows show it.
std::string ShownText(int templateId, const std::string& text);
// Qt's own windows (the Print and Save As dialogs, the buttons of a
// message box) speak `language` ("de") when Qt carries a translation of
// them; "" is English.
void UseQtTranslations(const std::string& language);

// What a message box asks; handed to the hook.
struct MessageBoxRequest {
  std::string caption;  // the application's name unless one is given
  std::string text;
  // The text and caption as the box shows them (see SetTextTranslator).
  std::string shownText;
  std::string shownCaption;
  unsigned type = MB_OK;
  Window* owner = nullptr;  // may be null
};
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;

// Shows a modal message box captioned with the application name (or
// `caption` when not empty) and returns IDOK, IDCANCEL, IDYES, IDNO, IDABORT,
// IDRETRY or IDIGNORE; closing the box counts as Cancel (or as the only
// button of MB_OK). With a hook installed the hook answers instead.
int MessageBox(const Window& owner, const std::string& text, unsigned type = MB_OK,
               const std::string& caption = {});
int MessageBox(const std::string& text, unsigned type = MB_OK);

// Installs a hook for message boxes while it lives (the previous one comes
// back afterwards). Records every request in `seen`.
class ScopedMessageBoxHook {
 public:
  explicit ScopedMessageBoxHook(MessageBoxHook answer);
  // Answers every box with `answer`.
  explicit ScopedMessageBoxHook(int answer);
  ~ScopedMessageBoxHook();
  ScopedMessageBoxHook(const ScopedMessageBoxHook&) = delete;
  ScopedMessageBoxHook& operator=(const ScopedMessageBoxHook&) = delete;
  std::vector<MessageBoxRequest> seen;

 private:
  MessageBoxHook answer_;
  MessageBoxHook previous_;
};

// The default beep (MessageBeep); `type` is the message-box icon type, 0 for
// the default sound. With a hook installed the hook hears it instead.
void Beep(unsigned type = 0);
using BeepHook = std::function<void(unsigned type)>;
class ScopedBeepHook {
 public:
  ScopedBeepHook();  // counts beeps
  ~ScopedBeepHook();
  ScopedBeepHook(const ScopedBeepHook&) = delete;
  ScopedBeepHook& operator=(const ScopedBeepHook&) = delete;
  int count = 0;

 private:
  BeepHook previous_;
};

// The Save As dialog (Qt's own, not the desktop's, so it also runs offscreen).
// `filter` is either Qt's form ("Text files (*.txt);;All files (*)") or the
// Windows form ("Text Files (*.txt)|*.txt|All Files (*.*)|*.*||"). The
// dialog opens in `folder` (the current folder when empty).
// Returns the chosen path, or nullopt when the user cancelled.
struct SaveFileRequest {
  std::string title;
  std::string proposedName;  // file name or path offered at first
  std::string filter;        // in Qt's form after conversion
  std::string folder;        // where the dialog opens; empty: the current folder
};
std::optional<std::string> SaveFileDialog(const Window& owner, const std::string& proposedName,
                                          const std::string& filter, const std::string& title = {},
                                          const std::string& folder = {});
using SaveFileHook = std::function<std::optional<std::string>(const SaveFileRequest&)>;
class ScopedSaveFileHook {
 public:
  explicit ScopedSaveFileHook(SaveFileHook answer);
  ~ScopedSaveFileHook();
  ScopedSaveFileHook(const ScopedSaveFileHook&) = delete;
  ScopedSaveFileHook& operator=(const ScopedSaveFileHook&) = delete;
  std::vector<SaveFileRequest> seen;

 private:
  SaveFileHook answer_;
  SaveFileHook previous_;
};
// The Windows filter form converted to Qt's; Qt's form is returned unchanged.
QString ConvertFileFilter(const std::string& filter);

// Dispatches the pending events of the UI thread and returns (the Yield of
// the polling loops). Never blocks.
void PumpMessages();
// Delivers the calls queued for the UI thread, the screen reader's
// questions among them (the accessibility bridge hands each to this thread
// and waits for the answer); no input, no painting, no timer events. For
// the waits that pump nothing else.
void AnswerScreenReader();

// Takes in every event the display has sent so far, the user's input
// included, and dispatches it with the other pending events; a window that
// a modal window blocks refuses its input, as always. A modal window calls
// it just before it goes, so that what the user did while the program was
// not listening is spent while the other windows are still blocked.
void ProcessQueuedInput();

// Top-level windows of the layer that are visible now (tests check that
// none is left open).
int VisibleTopLevelWindows();

}  // namespace velko::ui
