// Printing on our platform layer, over Qt's print support: what the kit's
// document/view printing expects of the framework and of the printer's
// device context.
//
//  - The standard Print dialog: Qt's own, listing the printers the system's
//    CUPS offers, with "Print to File" writing a PDF. A hook answers it in
//    tests (ScopedPrintDialogHook), as the window layer's hooks answer
//    message boxes and the Save As dialog.
//  - Printer: the printer of one job, chosen in the dialog, by name, or a
//    PDF file; it starts the job and hands out the page's DeviceContext.
//  - DeviceContext: the page as the view draws it, in the GDI manner:
//    mapping modes, a selected font, text alignment, text, rectangles,
//    lines and icons. Under MM_LOENGLISH one logical unit is 0.01 inch,
//    x grows to the right and y upward from the top-left corner of the
//    printable area, so every point on the page has a negative y; MM_TEXT
//    counts device pixels downward from the same corner.
//  - Document, FrameWindow, View and SingleDocTemplate: the framework's
//    document/view classes as far as printing needs them, with the print
//    command (View::OnFilePrint): Print dialog, job, page 1, end of job.
//  - PagePicture: a picture of a printed page (the render tool's).
//
// Coordinates are whole logical units; fonts are sized in tenths of a
// point whatever the mapping. Text is UTF-8. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Window.h"

class QImage;

namespace velko::ui {
class Dialog;
}

namespace velko::print {

// Mapping modes (Win32 values).
inline constexpr int MM_TEXT = 1;
inline constexpr int MM_LOENGLISH = 4;

// Text alignment of TextOut (Win32 values): one horizontal, one vertical.
inline constexpr unsigned TA_LEFT = 0;
inline constexpr unsigned TA_RIGHT = 2;
inline constexpr unsigned TA_CENTER = 6;
inline constexpr unsigned TA_TOP = 0;
inline constexpr unsigned TA_BOTTOM = 8;
inline constexpr unsigned TA_BASELINE = 24;

// DrawText formats (Win32 values).
inline constexpr unsigned DT_TOP = 0x0;
inline constexpr unsigned DT_LEFT = 0x0;
inline constexpr unsigned DT_CENTER = 0x1;
inline constexpr unsigned DT_RIGHT = 0x2;
inline constexpr unsigned DT_VCENTER = 0x4;
inline constexpr unsigned DT_BOTTOM = 0x8;
inline constexpr unsigned DT_WORDBREAK = 0x10;
inline constexpr unsigned DT_SINGLELINE = 0x20;
inline constexpr unsigned DT_NOCLIP = 0x100;

// Font weights.
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_SEMIBOLD = 600;
inline constexpr int FW_BOLD = 700;
inline constexpr int FW_EXTRABOLD = 800;

// The description of a font, what CreateFont takes.
struct LogFont {
  int pointTenths = 100;  // size in tenths of a point
  int weight = FW_NORMAL;
  int escapement = 0;    // tenths of a degree, counterclockwise
  std::string faceName;  // empty: the device's own face
  bool operator==(const LogFont&) const = default;
};

// The font a device context starts with: the device's face, 10 points.
LogFont DefaultFont();

// A rectangle in logical units (a Win32 RECT).
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// An icon picture (the largest image of an .ico file).
class Icon {
 public:
  Icon();
  ~Icon();
  Icon(const Icon&);
  Icon& operator=(const Icon&);
  // The icon in the bytes of an .ico file; a null icon when they hold none.
  static Icon FromIcoBytes(const std::string& bytes);
  bool IsNull() const;
  int Width() const;  // pixels; 0 when null
  int Height() const;

 private:
  friend class DeviceContext;
  std::shared_ptr<const QImage> image_;
};

// The drawing surface of one page. Made by Printer::StartDoc and by
// PagePicture; valid until the job ends or the picture is destroyed.
class DeviceContext {
 public:
  ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  // True for a printer's page (and for a picture of one).
  bool IsPrinting() const;
  // Device pixels per inch, across and down.
  int DotsPerInchX() const;
  int DotsPerInchY() const;

  // Returns the previous mode; unknown modes are refused (returns 0).
  int SetMapMode(int mode);
  int GetMapMode() const;

  // The selected font; SelectFont returns the one it replaces.
  LogFont GetCurrentFont() const;
  LogFont SelectFont(const LogFont& font);

  // Returns the previous alignment.
  unsigned SetTextAlign(unsigned align);
  unsigned GetTextAlign() const;

  // One line of text at (x, y), placed by the text alignment: the
  // reference point is the left, centre or right end of the text and the
  // top of its cell, its baseline or its bottom; with an escapement the
  // text turns about that point.
  void TextOut(int x, int y, const std::string& text);
  // Text in a rectangle: lines broken at "\n" and, with DT_WORDBREAK, where
  // a word would cross the right edge; each line aligned by DT_LEFT,
  // DT_CENTER or DT_RIGHT, the lines starting at the top (DT_VCENTER and
  // DT_BOTTOM apply to DT_SINGLELINE); clipped to the rectangle unless
  // DT_NOCLIP. Returns the height of the text in logical units.
  int DrawText(const std::string& text, const Rect& rect, unsigned format);
  // The outline of the rectangle in the pen (one device pixel, black),
  // filled white.
  void Rectangle(int left, int top, int right, int bottom);
  // The rectangle filled black, without an outline (a code's modules).
  void FillRect(int left, int top, int right, int bottom);
  // A line from the current position to (x, y), which becomes current.
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  // The icon with its top-left corner at (x, y), each of its pixels one
  // logical unit square. False (nothing drawn) for a null icon.
  bool DrawIcon(int x, int y, const Icon& icon);

  // Width and height of the printable area (the page's, for a PDF file), in
  // logical units.
  int PrintableWidth() const;
  int PrintableHeight() const;

  // Width and height of the text's cell in the selected font, in logical
  // units (the height is the font's ascent plus descent).
  int TextWidth(const std::string& text) const;
  int TextHeight() const;

  struct Impl;

 private:
  friend class Printer;
  friend class PagePicture;
  explicit DeviceContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// --- The Print dialog ---------------------------------------------------

// Where the user sends the job: a printer of the system by name, or a PDF
// file ("Print to File").
struct PrintTarget {
  std::string printerName;
  std::string outputFile;
};

// What the Print dialog offers; handed to the hook.
struct PrintDialogRequest {
  std::vector<std::string> printers;  // the system's printers, by name
  std::string defaultPrinter;         // empty when there is none
};
// Returns the user's choice, or nullopt for Cancel.
using PrintDialogHook = std::function<std::optional<PrintTarget>(const PrintDialogRequest&)>;

// Installs a hook for the Print dialog while it lives (the previous one
// comes back afterwards). Records every request in `seen`.
class ScopedPrintDialogHook {
 public:
  explicit ScopedPrintDialogHook(PrintDialogHook answer);
  ~ScopedPrintDialogHook();
  ScopedPrintDialogHook(const ScopedPrintDialogHook&) = delete;
  ScopedPrintDialogHook& operator=(const ScopedPrintDialogHook&) = delete;
  std::vector<PrintDialogRequest> seen;

 private:
  PrintDialogHook answer_;
  PrintDialogHook previous_;
};

// The printers the system offers (CUPS's queues, through CUPS_SERVER when
// set), and the default one (empty when none).
std::vector<std::string> AvailablePrinters();
std::string DefaultPrinterName();

// --- Printer and job ----------------------------------------------------

// The printer of one job. Starts on the system's default printer (a PDF
// file when there is none), letter-size paper, portrait. The page's origin
// is the top-left corner of what the printer can print on (the whole page
// for a PDF file).
class Printer {
 public:
  Printer();
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // The standard Print dialog, owned by the active window. True when the
  // user chose a printer (or a file) and confirmed; false when the dialog
  // was cancelled or the chosen printer is not there.
  bool DoPrintDialog();
  // Prints on the system's printer `name`; false (nothing changed) when the
  // system has no such printer.
  bool SelectPrinter(const std::string& name);
  // Prints into the PDF file at `path`.
  void SetOutputFile(const std::string& path);
  std::string PrinterName() const;  // empty for a file
  std::string OutputFile() const;   // empty for a printer

  // Opens the job named `documentName` and its first page. Returns the
  // page's device context, or nullptr when the job cannot start (the file
  // cannot be written, the printer is not usable).
  DeviceContext* StartDoc(const std::string& documentName);
  // Ends the page and starts the next; false when the job refused it.
  bool NewPage();
  // Ends the job and hands it to the printer (or closes the file); false
  // when that failed. The device context is gone afterwards.
  bool EndDoc();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A white page of `widthInches` by `heightInches` at `dotsPerInch`, whose
// device context draws as a printer's page does (IsPrinting is true), with
// the origin at the page's top-left corner.
class PagePicture {
 public:
  PagePicture(double widthInches, double heightInches, int dotsPerInch);
  ~PagePicture();
  PagePicture(const PagePicture&) = delete;
  PagePicture& operator=(const PagePicture&) = delete;
  DeviceContext& Dc();
  // The page as drawn so far.
  QImage Image() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// --- Document and view --------------------------------------------------

// The state of one print command (the framework's print information).
struct PrintInfo {
  Printer printer;
  int currentPage = 1;
  // 0: the view set no page count, so only page 1 prints.
  int maxPage = 0;
  bool continuePrinting = true;
};

class Document {
 public:
  Document();
  virtual ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  // A new, empty document: its title becomes "Untitled". True goes on.
  virtual bool OnNewDocument();
  const std::string& GetTitle() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }

 private:
  std::string title_;
};

// What a frame window is created with; PreCreateWindow may change it.
struct CreateStruct {
  uint32_t style = 0;  // window style bits of platform/ui
  std::string name;    // caption
  int cx = 0, cy = 0;  // client size in pixels
};

class FrameWindow {
 public:
  FrameWindow();
  virtual ~FrameWindow();
  FrameWindow(const FrameWindow&) = delete;
  FrameWindow& operator=(const FrameWindow&) = delete;

  // Before the window exists; false refuses the creation.
  virtual bool PreCreateWindow(CreateStruct& cs);
  // Once the window exists; -1 refuses it (the window is destroyed).
  virtual int OnCreate();

  // Creates the top-level window captioned `title`, shown when the style
  // keeps WS_VISIBLE. False when refused or it cannot be created.
  bool LoadFrame(const std::string& title);
  ui::Window GetWindow() const;

 private:
  std::unique_ptr<ui::Dialog> window_;
};

class View {
 public:
  View();
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Draws the view's content (for printing, the page).
  virtual void OnDraw(DeviceContext& dc) = 0;
  // Before a print: the base version shows the Print dialog
  // (DoPreparePrinting). False stops the print.
  virtual bool OnPreparePrinting(PrintInfo& info);
  virtual void OnBeginPrinting(DeviceContext& dc, PrintInfo& info);
  virtual void OnEndPrinting(DeviceContext& dc, PrintInfo& info);
  // Before each page (info null when not printing): the base version
  // prints page 1 only when no page count is set.
  virtual void OnPrepareDC(DeviceContext& dc, PrintInfo* info);
  // One page: the base version calls OnDraw.
  virtual void OnPrint(DeviceContext& dc, PrintInfo& info);
  // Once the view's window exists; -1 refuses it.
  virtual int OnCreate();

  // Creates the view's window, a child filling `frame`'s window, for
  // `document`. False when the frame has no window or OnCreate refused.
  bool Create(FrameWindow& frame, Document* document);
  ui::Window GetWindow() const;
  Document* GetDocument() const { return document_; }

  // How the print command ended.
  enum class PrintResult { Printed, Cancelled, JobNotStarted, JobFailed };
  // The framework's print command: OnPreparePrinting (the dialog), the
  // job named after the document, the pages, the end of the job. When the
  // job cannot start the user is told "Could not start print job.".
  PrintResult OnFilePrint();

 protected:
  // Shows the Print dialog for info.printer; false when cancelled or no
  // printer is available.
  bool DoPreparePrinting(PrintInfo& info);

 private:
  std::unique_ptr<ui::Dialog> window_;
  Document* document_ = nullptr;
};

// A single-document template: binds a document, a frame and a view class
// under a resource id and its document strings
// ("title\ndocName\nfileNewName\nfilterName\nfilterExt\nregId\nregName").
class SingleDocTemplate {
 public:
  using DocumentFactory = std::function<std::unique_ptr<Document>()>;
  using FrameFactory = std::function<std::unique_ptr<FrameWindow>()>;
  using ViewFactory = std::function<std::unique_ptr<View>()>;

  enum DocStringIndex {
    windowTitle,
    docName,
    fileNewName,
    filterName,
    filterExt,
    regFileTypeId,
    regFileTypeName
  };

  SingleDocTemplate(int resourceId, std::string docStrings, DocumentFactory document,
                    FrameFactory frame, ViewFactory view);
  // Destroys the view, the frame and the document, in this order.
  ~SingleDocTemplate();
  SingleDocTemplate(const SingleDocTemplate&) = delete;
  SingleDocTemplate& operator=(const SingleDocTemplate&) = delete;

  int ResourceId() const { return resourceId_; }
  // The document string at `index`; false (and `out` empty) when absent.
  bool GetDocString(std::string& out, DocStringIndex index) const;

  // With a null path: a new, empty document with its frame (captioned with
  // the window title) and its view. Any earlier one is closed first. A
  // path is refused: the kit opens no document files. Returns the
  // document, or nullptr when a part refused.
  Document* OpenDocumentFile(const char* path);

  Document* GetDocument() const { return document_.get(); }
  FrameWindow* GetFrame() const { return frame_.get(); }
  View* GetView() const { return view_.get(); }

 private:
  void CloseDocument();

  int resourceId_;
  std::string docStrings_;
  DocumentFactory makeDocument_;
  FrameFactory makeFrame_;
  ViewFactory makeView_;
  std::unique_ptr<Document> document_;
  std::unique_ptr<FrameWindow> frame_;
  std::unique_ptr<View> view_;
};

}  // namespace velko::print
