#include "platform/print/Print.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSize>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/ui/Dialog.h"
#include "platform/ui/Ui.h"

namespace velko::print {
namespace {

// The device's own face: the desktop sans font that the programs carry.
constexpr const char* kDeviceFace = "DejaVu Sans";

// The slot is created on first use. While it holds an empty function, DoPrintDialog shows the real
// dialog.
PrintDialogHook& Hook() {
  static PrintDialogHook hook;
  return hook;
}

std::vector<std::string> FromQtList(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(list.size()));
  for (const QString& s : list) out.push_back(ui::FromQt(s));
  return out;
}

}  // namespace

LogFont DefaultFont() {
  return LogFont{};
}

// --- Icon -----------------------------------------------------------------

Icon::Icon() = default;
Icon::~Icon() = default;
Icon::Icon(const Icon&) = default;
Icon& Icon::operator=(const Icon&) = default;

// Bytes that are empty or fail to decode leave image_ unset, which is what IsNull tests. The
// pixels sit behind a shared pointer to const, so copies of an Icon share one picture.
Icon Icon::FromIcoBytes(const std::string& bytes) {
  ui::EnsureApplication();
  Icon icon;
  QImage image;
  const auto* data = reinterpret_cast<const uchar*>(bytes.data());
  if (!bytes.empty() && image.loadFromData(data, static_cast<int>(bytes.size()), "ICO") &&
      !image.isNull()) {
    icon.image_ = std::make_shared<const QImage>(image.convertToFormat(QImage::Format_ARGB32));
  }
  return icon;
}

bool Icon::IsNull() const {
  return image_ == nullptr;
}
int Icon::Width() const {
  return image_ ? image_->width() : 0;
}
int Icon::Height() const {
  return image_ ? image_->height() : 0;
}

// --- DeviceContext ----------------------------------------------------------

struct DeviceContext::Impl {
  QPainter* painter = nullptr;  // not owned
  bool printing = true;
  double dpiX = 100;
  double dpiY = 100;
  int mapMode = MM_TEXT;
  LogFont font = DefaultFont();
  unsigned align = TA_LEFT | TA_TOP;
  QPointF position;

  // The y sign flips because MM_LOENGLISH grows upward while Qt grows downward. At 600 dpi the
  // point (150, -200) becomes (900, 1200) in device pixels. Fractions are kept, so rounding is
  // left to the painter.
  QPointF ToDevice(int x, int y) const {
    if (mapMode == MM_LOENGLISH) return {x * dpiX / 100.0, -y * dpiY / 100.0};
    return {static_cast<double>(x), static_cast<double>(y)};
  }
  // LogicalX and LogicalY convert lengths, not points, so no sign changes: 300 device pixels at
  // 600 dpi are 50 units under MM_LOENGLISH, and a height stays positive although y grows upward.
  double LogicalX(double deviceLength) const {
    return mapMode == MM_LOENGLISH ? deviceLength * 100.0 / dpiX : deviceLength;
  }
  double LogicalY(double deviceLength) const {
    return mapMode == MM_LOENGLISH ? deviceLength * 100.0 / dpiY : deviceLength;
  }
  QFont QtFont() const {
    // Every attribute set: nothing may come from the application's dialog
    // font (its narrowed face and spacing).
    QFont f(QString::fromUtf8(font.faceName.empty() ? kDeviceFace : font.faceName.c_str()));
    // Qt rejects point sizes of zero or less, so the smallest size is a tenth of a point; the
    // default of 100 tenths gives 10.0 points.
    f.setPointSizeF(std::max(1, font.pointTenths) / 10.0);
    f.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 1, 1000)));
    f.setStyle(QFont::StyleNormal);
    f.setStretch(QFont::Unstretched);
    f.setLetterSpacing(QFont::PercentageSpacing, 100);
    f.setWordSpacing(0);
    f.setUnderline(false);
    f.setCapitalization(QFont::MixedCase);
    f.setKerning(true);
    f.setStyleStrategy(QFont::PreferOutline);
    f.setHintingPreference(QFont::PreferNoHinting);
    // Binding the font to the painter's device makes its points resolve at that device's
    // resolution instead of the screen's, so measured and drawn widths agree.
    return QFont(f, painter->device());
  }
  QFontMetricsF Metrics() const { return QFontMetricsF(QtFont(), painter->device()); }
};

// The painter must already be active, because Qt ignores pen and brush settings on an inactive
// one; StartDoc and PagePicture both call begin first. Pen width 0 is Qt's cosmetic pen, one
// device pixel wide at any resolution.
DeviceContext::DeviceContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->painter->setPen(QPen(Qt::black, 0));
  impl_->painter->setBrush(Qt::white);
  impl_->painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
}

DeviceContext::~DeviceContext() = default;

bool DeviceContext::IsPrinting() const {
  return impl_->printing;
}
int DeviceContext::DotsPerInchX() const {
  return static_cast<int>(std::lround(impl_->dpiX));
}
int DeviceContext::DotsPerInchY() const {
  return static_cast<int>(std::lround(impl_->dpiY));
}

// Zero is neither of the two accepted modes, so a caller can tell a refusal from a previous mode.
// The current line position is kept in device pixels and therefore does not move when the mode
// changes.
int DeviceContext::SetMapMode(int mode) {
  if (mode != MM_TEXT && mode != MM_LOENGLISH) return 0;
  const int previous = impl_->mapMode;
  impl_->mapMode = mode;
  return previous;
}

int DeviceContext::GetMapMode() const {
  return impl_->mapMode;
}

LogFont DeviceContext::GetCurrentFont() const {
  return impl_->font;
}

// The old font is returned by value, so a caller restores it by passing it back here.
LogFont DeviceContext::SelectFont(const LogFont& font) {
  LogFont previous = impl_->font;
  impl_->font = font;
  return previous;
}

unsigned DeviceContext::SetTextAlign(unsigned align) {
  const unsigned previous = impl_->align;
  impl_->align = align;
  return previous;
}

unsigned DeviceContext::GetTextAlign() const {
  return impl_->align;
}

void DeviceContext::TextOut(int x, int y, const std::string& text) {
  QPainter& p = *impl_->painter;
  const QFont font = impl_->QtFont();
  const QFontMetricsF metrics(font, p.device());
  const QString qtext = ui::ToQt(text);
  const double width = metrics.horizontalAdvance(qtext);
  double dx = 0;
  // TA_CENTER (6) contains the bit of TA_RIGHT (2), so both bits are masked out and compared as a
  // whole. A text 300 pixels wide starts at -150 when centred and at -300 when right-aligned.
  switch (impl_->align & TA_CENTER) {
    case TA_CENTER:
      dx = -width / 2;
      break;
    case TA_RIGHT:
      dx = -width;
      break;
    default:
      break;
  }
  double dy = metrics.ascent();  // TA_TOP: the top of the cell at y
  // TA_BASELINE (24) contains the bit of TA_BOTTOM (8), so the full pattern is tested first; the
  // other way round, baseline text would be placed as bottom text.
  if ((impl_->align & TA_BASELINE) == TA_BASELINE) {
    dy = 0;
  } else if (impl_->align & TA_BOTTOM) {
    // Qt draws from the baseline, so raising it by the descent puts the bottom of the cell on y.
    dy = -metrics.descent();
  }
  p.save();
  p.setFont(font);
  // Moving the origin to the reference point before rotating makes the text turn about that point;
  // the alignment offsets then apply along the turned text. The save and restore around this keep
  // the transform and font out of later calls.
  p.translate(impl_->ToDevice(x, y));
  // Positive angles turn clockwise in Qt but escapement counts counterclockwise, hence the minus:
  // 900 tenths become -90 degrees and the text runs up the page.
  if (impl_->font.escapement != 0) p.rotate(-impl_->font.escapement / 10.0);
  p.drawText(QPointF(dx, dy), qtext);
  p.restore();
}

int DeviceContext::DrawText(const std::string& text, const Rect& rect, unsigned format) {
  QPainter& p = *impl_->painter;
  const QFont font = impl_->QtFont();
  const QFontMetricsF metrics(font, p.device());
  // Normalizing gives a positive width and height whichever corners the caller passed, which the
  // wrapping, alignment and clipping below depend on.
  const QRectF box =
      QRectF(impl_->ToDevice(rect.left, rect.top), impl_->ToDevice(rect.right, rect.bottom))
          .normalized();
  // Lines as the text breaks them.
  QStringList lines;
  const QString all = ui::ToQt(text);
  if (format & DT_SINGLELINE) {
    QString one = all;
    // The two-character break is replaced first so that it yields one space and leaves no stray
    // carriage return.
    one.replace(QLatin1String("\r\n"), QLatin1String(" "))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
    lines << one;
  } else {
    QString normal = all;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Empty paragraphs stay in the list, so blank lines take up height, and an empty text still
    // counts as one line.
    for (const QString& paragraph : normal.split(QLatin1Char('\n'))) {
      if (!(format & DT_WORDBREAK)) {
        lines << paragraph;
        continue;
      }
      QString line;
      // Words are added greedily. Splitting at single spaces yields empty words for runs of
      // spaces, so a run inside a line survives, while spaces at the start of a line are dropped.
      for (const QString& word : paragraph.split(QLatin1Char(' '))) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // The check for an empty line lets a word wider than the box stand on a line of its own;
        // words are not split, so the excess is left to the clipping.
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > box.width()) {
          lines << line;
          line = word;
        } else {
          line = candidate;
        }
      }
      lines << line;
    }
  }
  const double lineHeight = metrics.ascent() + metrics.descent();
  double top = box.top();
  // Vertical placement needs a single line. With a box 100 pixels high and a line of 40,
  // DT_VCENTER starts 30 below the top and DT_BOTTOM 60 below it.
  if (format & DT_SINGLELINE) {
    if (format & DT_BOTTOM) {
      top = box.bottom() - lineHeight;
    } else if (format & DT_VCENTER) {
      top = box.top() + (box.height() - lineHeight) / 2;
    }
  }
  p.save();
  p.setFont(font);
  if (!(format & DT_NOCLIP)) p.setClipRect(box);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const double width = metrics.horizontalAdvance(lines[i]);
    double x = box.left();
    // If both flags are set, DT_CENTER wins. A line wider than the box gets an x left of the box
    // when centred or right-aligned.
    if (format & DT_CENTER) {
      x = box.left() + (box.width() - width) / 2;
    } else if (format & DT_RIGHT) {
      x = box.right() - width;
    }
    // The ascent is added because Qt expects the baseline, while top is the upper edge of the
    // first cell.
    p.drawText(QPointF(x, top + static_cast<double>(i) * lineHeight + metrics.ascent()), lines[i]);
  }
  p.restore();
  // The height covers every line, including those clipped away. Three lines of 50 pixels at 300
  // dpi return 50 under MM_LOENGLISH.
  return static_cast<int>(
      std::lround(impl_->LogicalY(lineHeight * static_cast<double>(lines.size()))));
}

void DeviceContext::Rectangle(int left, int top, int right, int bottom) {
  const QRectF box =
      QRectF(impl_->ToDevice(left, top), impl_->ToDevice(right, bottom)).normalized();
  impl_->painter->drawRect(box);
}

void DeviceContext::FillRect(int left, int top, int right, int bottom) {
  const QRectF box =
      QRectF(impl_->ToDevice(left, top), impl_->ToDevice(right, bottom)).normalized();
  impl_->painter->fillRect(box, Qt::black);
}

// The position is stored in device pixels, so LineTo starts from the exact unrounded point even
// after a change of mapping mode.
void DeviceContext::MoveTo(int x, int y) {
  impl_->position = impl_->ToDevice(x, y);
}

void DeviceContext::LineTo(int x, int y) {
  const QPointF to = impl_->ToDevice(x, y);
  impl_->painter->drawLine(impl_->position, to);
  impl_->position = to;
}

bool DeviceContext::DrawIcon(int x, int y, const Icon& icon) {
  if (icon.IsNull()) return false;
  // The icon must extend down the page, which means a smaller y under MM_LOENGLISH and a larger
  // one under MM_TEXT. A 32-pixel icon at 600 dpi covers 192 device pixels in the first mode and
  // 32 in the second.
  const int down = impl_->mapMode == MM_LOENGLISH ? -icon.Height() : icon.Height();
  const QRectF target =
      QRectF(impl_->ToDevice(x, y), impl_->ToDevice(x + icon.Width(), y + down)).normalized();
  impl_->painter->drawImage(target, *icon.image_);
  return true;
}

// The width comes from the same font and metrics that TextOut uses, rounded to a whole logical
// unit.
int DeviceContext::TextWidth(const std::string& text) const {
  return static_cast<int>(
      std::lround(impl_->LogicalX(impl_->Metrics().horizontalAdvance(ui::ToQt(text)))));
}

int DeviceContext::PrintableWidth() const {
  return static_cast<int>(std::lround(impl_->LogicalX(impl_->painter->device()->width())));
}

int DeviceContext::PrintableHeight() const {
  return static_cast<int>(std::lround(impl_->LogicalY(impl_->painter->device()->height())));
}

int DeviceContext::TextHeight() const {
  const QFontMetricsF metrics = impl_->Metrics();
  return static_cast<int>(std::lround(impl_->LogicalY(metrics.ascent() + metrics.descent())));
}

// --- Print dialog -------------------------------------------------------------

ScopedPrintDialogHook::ScopedPrintDialogHook(PrintDialogHook answer)
    : answer_(std::move(answer)), previous_(Hook()) {
  // The installed function captures this object, so it works only while the object lives. A
  // request is recorded before it is answered, and an empty answer function counts as Cancel.
  Hook() = [this](const PrintDialogRequest& request) -> std::optional<PrintTarget> {
    seen.push_back(request);
    return answer_ ? answer_(request) : std::nullopt;
  };
}

// Each object puts back the hook it found, so nested ones must end in the reverse order of their
// creation.
ScopedPrintDialogHook::~ScopedPrintDialogHook() {
  Hook() = previous_;
}

std::vector<std::string> AvailablePrinters() {
  ui::EnsureApplication();
  return FromQtList(QPrinterInfo::availablePrinterNames());
}

std::string DefaultPrinterName() {
  ui::EnsureApplication();
  return ui::FromQt(QPrinterInfo::defaultPrinterName());
}

// --- Printer ----------------------------------------------------------------------

struct Printer::Impl {
  // Declared first and so destroyed last, because the painter draws on this printer and the
  // context uses the painter.
  QPrinter printer{QPrinter::HighResolution};
  std::unique_ptr<QPainter> painter;
  std::unique_ptr<DeviceContext> dc;
};

Printer::Printer() {
  // Qt requires an application object before a QPrinter is constructed, so Impl is created only
  // after this call.
  ui::EnsureApplication();
  impl_ = std::make_unique<Impl>();
  impl_->printer.setPageSize(QPageSize(QPageSize::Letter));
  impl_->printer.setPageOrientation(QPageLayout::Portrait);
}

Printer::~Printer() {
  // EndDoc clears the painter, so one that is still here means the job was left open. Such a job
  // is aborted rather than printed half finished, and the abort comes before the painter ends.
  if (impl_->painter) {
    impl_->dc.reset();
    impl_->printer.abort();
    impl_->painter->end();
  }
}

bool Printer::DoPrintDialog() {
  ui::EnsureApplication();
  if (Hook()) {
    const PrintDialogRequest request{AvailablePrinters(), DefaultPrinterName()};
    const std::optional<PrintTarget> choice = Hook()(request);
    if (!choice) return false;
    // When the hook fills in both fields, the file wins. An answer with both empty reaches
    // SelectPrinter, which refuses an empty name.
    if (!choice->outputFile.empty()) {
      SetOutputFile(choice->outputFile);
      return true;
    }
    return SelectPrinter(choice->printerName);
  }
  // The dialog works directly on this printer object, so an accepted choice needs no copying back.
  QPrintDialog dialog(&impl_->printer, QApplication::activeWindow());
  dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize |
                    QAbstractPrintDialog::PrintCollateCopies);
  if (dialog.exec() != QDialog::Accepted) return false;
  return impl_->printer.isValid();
}

bool Printer::SelectPrinter(const std::string& name) {
  const std::vector<std::string> printers = AvailablePrinters();
  // The name is looked up before any setting is touched, so an unknown name leaves the earlier
  // target as it was.
  if (name.empty() || std::find(printers.begin(), printers.end(), name) == printers.end()) {
    return false;
  }
  // Clears what an earlier SetOutputFile left behind; otherwise the job could still go to the
  // file.
  impl_->printer.setOutputFileName(QString());
  impl_->printer.setOutputFormat(QPrinter::NativeFormat);
  impl_->printer.setPrinterName(ui::ToQt(name));
  impl_->printer.setPageSize(QPageSize(QPageSize::Letter));
  // Reading the name back confirms that Qt really switched to the requested printer.
  return impl_->printer.isValid() && impl_->printer.printerName() == ui::ToQt(name);
}

void Printer::SetOutputFile(const std::string& path) {
  // The format is set explicitly so that a path without a .pdf suffix still produces a PDF.
  impl_->printer.setOutputFormat(QPrinter::PdfFormat);
  impl_->printer.setOutputFileName(ui::ToQt(path));
}

std::string Printer::PrinterName() const {
  if (impl_->printer.outputFormat() == QPrinter::PdfFormat) return {};
  return ui::FromQt(impl_->printer.printerName());
}

std::string Printer::OutputFile() const {
  if (impl_->printer.outputFormat() != QPrinter::PdfFormat) return {};
  return ui::FromQt(impl_->printer.outputFileName());
}

DeviceContext* Printer::StartDoc(const std::string& documentName) {
  if (impl_->painter) return nullptr;  // a job is open
  QPrinter& printer = impl_->printer;
  if (!printer.isValid()) return nullptr;
  // A PDF target without a file name has nowhere to write, so the job is refused before anything
  // is opened.
  if (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty()) {
    return nullptr;
  }
  printer.setDocName(ui::ToQt(documentName));
  // The origin is the corner of the printable area, as on the printer.
  printer.setFullPage(false);
  // Shrinking the margins to the smallest the printer allows puts the painter's origin at the
  // corner of the printable area.
  const QPageLayout layout = printer.pageLayout();
  printer.setPageMargins(layout.minimumMargins(), layout.units());
  auto painter = std::make_unique<QPainter>();
  // On failure the local painter is released and impl_ has no job, so StartDoc may be called
  // again.
  if (!painter->begin(&printer)) return nullptr;
  auto state = std::make_unique<DeviceContext::Impl>();
  state->painter = painter.get();
  state->printing = true;
  state->dpiX = printer.logicalDpiX();
  state->dpiY = printer.logicalDpiY();
  // Moving the unique_ptr does not move the painter itself, so the raw pointer already stored in
  // state stays valid.
  impl_->painter = std::move(painter);
  // The constructor is private and open only to friends, so make_unique could not call it.
  impl_->dc.reset(new DeviceContext(std::move(state)));
  return impl_->dc.get();
}

// The painter and context carry over to the new page, so mapping mode, font and alignment keep
// their values. StartDoc has already opened page 1, so this is for page 2 onward.
bool Printer::NewPage() {
  if (!impl_->painter) return false;
  return impl_->printer.newPage();
}

bool Printer::EndDoc() {
  if (!impl_->painter) return false;
  // The context goes first because it points at the painter. Pointers returned by StartDoc are
  // invalid from here on, and clearing the painter lets a new job start.
  impl_->dc.reset();
  const bool ended = impl_->painter->end();
  impl_->painter.reset();
  return ended;
}

// --- PagePicture ------------------------------------------------------------------

struct PagePicture::Impl {
  // Declared before the painter so that it outlives it.
  QImage image;
  QPainter painter;
  std::unique_ptr<DeviceContext> dc;
};

PagePicture::PagePicture(double widthInches, double heightInches, int dotsPerInch) {
  ui::EnsureApplication();
  impl_ = std::make_unique<Impl>();
  // The limits keep the resolution and the bitmap size in range. A page of 8.5 by 11 inches at 100
  // dpi becomes 850 by 1100 pixels; a side cut to 20000 pixels shows less of the page at the same
  // resolution.
  const int dpi = std::clamp(dotsPerInch, 10, 1200);
  const int w = std::clamp(static_cast<int>(std::lround(widthInches * dpi)), 1, 20000);
  const int h = std::clamp(static_cast<int>(std::lround(heightInches * dpi)), 1, 20000);
  impl_->image = QImage(w, h, QImage::Format_RGB32);
  impl_->image.fill(Qt::white);
  // Qt stores image resolution in dots per metre: 100 dpi gives 3937. It is set before painting
  // starts so that fonts sized in points come out at the requested resolution.
  const int perMetre = static_cast<int>(std::lround(dpi / 0.0254));
  impl_->image.setDotsPerMeterX(perMetre);
  impl_->image.setDotsPerMeterY(perMetre);
  impl_->painter.begin(&impl_->image);
  // Lines keep to whole pixels, as on a printer; text is smoothed.
  impl_->painter.setRenderHint(QPainter::Antialiasing, false);
  impl_->painter.setRenderHint(QPainter::TextAntialiasing, true);
  auto state = std::make_unique<DeviceContext::Impl>();
  state->painter = &impl_->painter;
  state->printing = true;
  state->dpiX = dpi;
  state->dpiY = dpi;
  impl_->dc.reset(new DeviceContext(std::move(state)));
}

PagePicture::~PagePicture() {
  impl_->dc.reset();
  impl_->painter.end();
}

DeviceContext& PagePicture::Dc() {
  return *impl_->dc;
}

QImage PagePicture::Image() const {
  // A deep copy, since the painter is still active on the original; later drawing does not appear
  // in a picture already returned.
  return impl_->image.copy();
}

// --- Document, frame and view ---------------------------------------------------

namespace {

// A window of the layer with a client area of a given pixel size.
class SizedWindow : public ui::Dialog {
 public:
  SizedWindow(const ui::DialogTemplate& t, QSize size) : ui::Dialog(t), size_(size) {}
  SizedWindow() = default;

 protected:
  QSize ClientSize() const override { return size_; }

 private:
  QSize size_{1, 1};
};

constexpr int kFrameWidth = 582;
constexpr int kFrameHeight = 529;

}  // namespace

Document::Document() = default;
Document::~Document() = default;

// The title also names the print job, so an override that skips this version leaves the title
// empty unless it sets one itself.
bool Document::OnNewDocument() {
  title_ = "Untitled";
  return true;
}

FrameWindow::FrameWindow() = default;
FrameWindow::~FrameWindow() {
  if (window_) window_->DestroyWindow();
}

bool FrameWindow::PreCreateWindow(CreateStruct& /*cs*/) {
  return true;
}

int FrameWindow::OnCreate() {
  return 0;
}

bool FrameWindow::LoadFrame(const std::string& title) {
  if (window_ && window_->HasWindow()) return false;
  CreateStruct cs;
  cs.style = ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE;
  cs.name = title;
  cs.cx = kFrameWidth;
  cs.cy = kFrameHeight;
  if (!PreCreateWindow(cs)) return false;
  // The template is filled only after PreCreateWindow, so changes made there to caption, style and
  // size take effect. Sizes below 1 are raised to 1.
  ui::DialogTemplate t;
  t.caption = cs.name;
  t.style = cs.style;
  window_ = std::make_unique<SizedWindow>(t, QSize(std::max(1, cs.cx), std::max(1, cs.cy)));
  if (!window_->Create()) {
    window_.reset();
    return false;
  }
  // window_ is already set at this point, so an override of OnCreate can use GetWindow.
  if (OnCreate() == -1) {
    window_->DestroyWindow();
    window_.reset();
    return false;
  }
  return true;
}

ui::Window FrameWindow::GetWindow() const {
  return window_ ? window_->GetWindow() : ui::Window();
}

View::View() = default;
View::~View() {
  if (window_) window_->DestroyWindow();
}

bool View::OnPreparePrinting(PrintInfo& info) {
  return DoPreparePrinting(info);
}

void View::OnBeginPrinting(DeviceContext& /*dc*/, PrintInfo& /*info*/) {}
void View::OnEndPrinting(DeviceContext& /*dc*/, PrintInfo& /*info*/) {}

void View::OnPrepareDC(DeviceContext& /*dc*/, PrintInfo* info) {
  // With no page count this is true for page 1 and false for page 2, which ends the loop in
  // OnFilePrint. It overwrites the flag on every call, so an override that decides for itself must
  // set it after calling this version.
  if (info != nullptr) info->continuePrinting = info->maxPage != 0 || info->currentPage == 1;
}

void View::OnPrint(DeviceContext& dc, PrintInfo& /*info*/) {
  OnDraw(dc);
}

int View::OnCreate() {
  return 0;
}

bool View::Create(FrameWindow& frame, Document* document) {
  const ui::Window parent = frame.GetWindow();
  if (!parent || (window_ && window_->HasWindow())) return false;
  // Set before the window exists so that OnCreate can reach the document. The pointer is not
  // owned, and the document must outlive the view's use of it.
  document_ = document;
  window_ = std::make_unique<SizedWindow>();
  const QSize size = parent.widget()->size();
  if (!window_->CreateChild(parent, ui::Rect{0, 0, size.width(), size.height()})) {
    window_.reset();
    return false;
  }
  window_->GetWindow().widget()->show();
  if (OnCreate() == -1) {
    window_->DestroyWindow();
    window_.reset();
    return false;
  }
  return true;
}

ui::Window View::GetWindow() const {
  return window_ ? window_->GetWindow() : ui::Window();
}

// An override of OnPreparePrinting can set info.maxPage and then call this to show the dialog.
bool View::DoPreparePrinting(PrintInfo& info) {
  return info.printer.DoPrintDialog();
}

View::PrintResult View::OnFilePrint() {
  PrintInfo info;
  if (!OnPreparePrinting(info)) return PrintResult::Cancelled;
  DeviceContext* dc = info.printer.StartDoc(document_ ? document_->GetTitle() : std::string());
  if (dc == nullptr) {
    ui::MessageBox("Could not start print job.", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return PrintResult::JobNotStarted;
  }
  OnBeginPrinting(*dc, info);
  bool pagesOk = true;
  // Without a page count the loop has no practical end of its own and relies on OnPrepareDC
  // clearing continuePrinting.
  const int last = info.maxPage > 0 ? info.maxPage : INT_MAX;
  for (int page = 1; page <= last; ++page) {
    info.currentPage = page;
    // The page is prepared before NewPage is called, so a decision to stop does not leave a blank
    // sheet at the end. With maxPage 3, three pages are drawn and NewPage runs twice.
    OnPrepareDC(*dc, &info);
    if (!info.continuePrinting) break;
    if (page > 1 && !info.printer.NewPage()) {
      pagesOk = false;
      break;
    }
    OnPrint(*dc, info);
  }
  // Also reached when a page was refused, so whatever OnBeginPrinting set up can be released and
  // the job is closed. The context must still exist here, hence the call before EndDoc.
  OnEndPrinting(*dc, info);
  const bool ended = info.printer.EndDoc();
  return pagesOk && ended ? PrintResult::Printed : PrintResult::JobFailed;
}

// --- Single-document template -------------------------------------------------------

SingleDocTemplate::SingleDocTemplate(int resourceId, std::string docStrings,
                                     DocumentFactory document, FrameFactory frame, ViewFactory view)
    : resourceId_(resourceId),
      docStrings_(std::move(docStrings)),
      makeDocument_(std::move(document)),
      makeFrame_(std::move(frame)),
      makeView_(std::move(view)) {}

SingleDocTemplate::~SingleDocTemplate() {
  CloseDocument();
}

// The view's window is a child of the frame's and the view holds a plain pointer to the document,
// so the view goes first and the document last.
void SingleDocTemplate::CloseDocument() {
  view_.reset();
  frame_.reset();
  document_.reset();
}

bool SingleDocTemplate::GetDocString(std::string& out, DocStringIndex index) const {
  out.clear();
  size_t start = 0;
  // Skips one line break per index. For "A\nB\n\nD", index 1 gives "B", index 2 gives false
  // because an empty field counts as absent, and index 4 gives false because the text runs out.
  for (int i = 0; i < index; ++i) {
    const size_t end = docStrings_.find('\n', start);
    if (end == std::string::npos) return false;
    start = end + 1;
  }
  const size_t end = docStrings_.find('\n', start);
  out = docStrings_.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return !out.empty();
}

Document* SingleDocTemplate::OpenDocumentFile(const char* path) {
  if (path != nullptr) return nullptr;
  // The earlier document is closed before the new one is tried, so a failure further down leaves
  // the template with nothing open.
  CloseDocument();
  if (!makeDocument_ || !makeFrame_ || !makeView_) return nullptr;
  // The parts stay in locals until all have succeeded. On an early return they are destroyed in
  // reverse order of declaration, view, frame, document, just as CloseDocument does it.
  std::unique_ptr<Document> document = makeDocument_();
  std::unique_ptr<FrameWindow> frame = makeFrame_();
  if (!document || !frame) return nullptr;
  std::string title;
  // The result is ignored on purpose of the flow: a missing title leaves the string empty and the
  // frame is created without a caption.
  GetDocString(title, windowTitle);
  if (!frame->LoadFrame(title)) return nullptr;
  std::unique_ptr<View> view = makeView_();
  if (!view || !view->Create(*frame, document.get())) return nullptr;
  // Runs after the view's window exists, so the view's OnCreate sees the document before its title
  // is set.
  if (!document->OnNewDocument()) return nullptr;
  document_ = std::move(document);
  frame_ = std::move(frame);
  view_ = std::move(view);
  return document_.get();
}

}  // namespace velko::print
