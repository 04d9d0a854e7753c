#include "channels/CVuzozIrView.h"

#include <qrencode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channels/FormFields.h"
#include "formats/FieldRecord.h"
#include "formats/FormCode.h"
#include "formats/FormLayout.h"
#include "pictures/CDibWnd.h"
#include "platform/settings/Settings.h"
#include "resources/Resources.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/RegistrationChannel.h"

namespace velko::channels {

using namespace velko::wizard;

using namespace velko::pictures;

using namespace velko::formats;

using namespace velko::print;

CVuzozIrView* PrintView = nullptr;

namespace {

constexpr int kFaxHeaderX = 420;

constexpr int kPlacePostageString = 2029;
constexpr int kFoldString = 2030;
constexpr int kTapeString = 2031;

// Text up to its first zero byte, as "%s" prints it.
std::string CText(const char* bytes, size_t size) {
  // The size bounds the search, so bytes that fill their whole field without a zero byte are not
  // read past the end.
  return std::string(bytes, strnlen(bytes, size));
}

// "<%4.4s>  %s": the tag between angle brackets, two blanks, the value.
std::string RowText(const FieldRecord& record, size_t& valueLength) {
  const std::string value =
      CText(reinterpret_cast<const char*>(record.Bytes()), static_cast<size_t>(record.Length()));
  // Counts the value alone, without tag, brackets and blanks; OnDraw measures the reach of a row
  // with it.
  valueLength = value.size();
  return "<" + CText(record.GetTag(), kFieldTagSize) + ">  " + value;
}

// The fax numbers of the fax-back header as one reads them: the setting's
// lines without their surrounding blanks, blank lines skipped, "A or B"
// (or one number alone, or "A, B or C"); empty when there is none.
std::string FaxNumbersText() {
  const std::string all = velko::settings::Current().Get(velko::settings::kRegistrationFaxNumbers);
  std::vector<std::string> numbers;
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    size_t first = start, last = end;
    while (first < last && (all[first] == ' ' || all[first] == '\t')) ++first;
    while (last > first && (all[last - 1] == ' ' || all[last - 1] == '\t' || all[last - 1] == '\r'))
      --last;
    if (last > first) numbers.push_back(all.substr(first, last - first));
    start = end + 1;
  }
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += i + 1 == numbers.size() ? " or " : ", ";
    text += numbers[i];
  }
  return text;
}

// Modules of the code: 0.05 inch at most, 0.03 at least (a fax at 98
// lines an inch keeps three lines of each); the quiet zone around it.
constexpr int kLargestModule = 5;
constexpr int kSmallestModule = 3;
constexpr int kQuietModules = 4;
// Paper kept free between the rows' text, the code and the page's edges.
constexpr int kCodeMargin = 25;
// The mail-back page's fold marks, and how far below one its word reaches.
constexpr int kFolds[] = {-366, -732};
constexpr int kFoldWordHeight = 25;

// The code of the page's rows (formats/FormCode.h) in its free space, down
// to the printable area's bottom and right edge: right of all the rows'
// text from the first row down, or below the last column's last row and
// right of every row's text beside it, whichever holds the larger square;
// at that space's top right. The largest modules that fit, with the most
// error correction that fits at that size; no code when not even the
// smallest fits (the page is then read by its text alone).
void DrawFormCode(DeviceContext& dc, const std::vector<const FieldRecord*>& rows,
                  const std::vector<std::string>& texts, const std::vector<FormSlot>& placed,
                  int firstRowY, const std::vector<int>& folds) {
  const std::string payload = FormCodePayload(rows);
  if (payload.empty() || placed.empty()) return;
  std::vector<int> ends(placed.size());
  for (size_t i = 0; i < placed.size(); ++i) ends[i] = placed[i].x + dc.TextWidth(texts[i]);
  const int right = dc.PrintableWidth() - kCodeMargin;
  const int bottom = -dc.PrintableHeight() + kCodeMargin;
  // The space from `top` down, `left` on, as squares between the folds
  // (a code is never folded, nor printed over a fold mark and its word).
  int top = 0, room = 0;
  const auto consider = [&](int left, int spaceTop) {
    std::vector<std::pair<int, int>> bands{{spaceTop, bottom}};
    for (int fold : folds) {
      std::vector<std::pair<int, int>> split;
      for (auto [from, to] : bands) {
        if (fold < from && fold > to) {
          split.emplace_back(from, fold + kCodeMargin);
          split.emplace_back(fold - kFoldWordHeight - kCodeMargin, to);
        } else {
          split.emplace_back(from, to);
        }
      }
      bands = split;
    }
    for (auto [from, to] : bands) {
      const int side = std::min(right - left, from - to);
      if (side > room) {
        room = side;
        top = from;
      }
    }
  };
  // Right of every row, from the first row down.
  consider(*std::max_element(ends.begin(), ends.end()) + kCodeMargin, firstRowY);
  // Below the last column's last row, right of the rows beside that space.
  int lowest = placed.back().y;
  for (const FormSlot& slot : placed) {
    if (slot.column == placed.back().column) lowest = std::min(lowest, slot.y);
  }
  const int belowTop = lowest - kFormRowPitch - kCodeMargin;
  int belowLeft = placed.back().x;
  for (size_t i = 0; i < placed.size(); ++i) {
    if (placed[i].y - kFormRowPitch < belowTop) {
      belowLeft = std::max(belowLeft, ends[i] + kCodeMargin);
    }
  }
  consider(belowLeft, belowTop);
  struct FreeCode {
    void operator()(QRcode* code) const { QRcode_free(code); }
  };
  std::vector<std::unique_ptr<QRcode, FreeCode>> symbols;
  for (QRecLevel level : {QR_ECLEVEL_H, QR_ECLEVEL_Q, QR_ECLEVEL_M, QR_ECLEVEL_L}) {
    QRcode* code = QRcode_encodeData(static_cast<int>(payload.size()),
                                     reinterpret_cast<const unsigned char*>(payload.data()), 0,
                                     level);
    if (code != nullptr) symbols.emplace_back(code);
  }
  for (int module = kLargestModule; module >= kSmallestModule; --module) {
    for (const auto& symbol : symbols) {
      const QRcode& code = *symbol;
      const int side = (code.width + 2 * kQuietModules) * module;
      if (side > room) continue;
      const int x0 = right - side + kQuietModules * module;
      const int y0 = top - kQuietModules * module;
      for (int y = 0; y < code.width; ++y) {
        for (int x = 0; x < code.width;) {
          const auto dark = [&](int at) {
            return (code.data[static_cast<size_t>(y) * static_cast<size_t>(code.width) +
                              static_cast<size_t>(at)] & 1) != 0;
          };
          if (!dark(x)) {
            ++x;
            continue;
          }
          int end = x;
          while (end < code.width && dark(end)) ++end;
          dc.FillRect(x0 + x * module, y0 - y * module, x0 + end * module, y0 - (y + 1) * module);
          x = end;
        }
      }
      return;
    }
  }
}

}  // namespace

// --- Frame --------------------------------------------------------------------

bool CMainFrame::PreCreateWindow(CreateStruct& cs) {
  // Cleared before the base call, so that the base works with the changed style.
  cs.style &= ~velko::ui::WS_VISIBLE;
  return FrameWindow::PreCreateWindow(cs);
}

int CMainFrame::OnCreate() {
  return FrameWindow::OnCreate();
}

// --- View ----------------------------------------------------------------------

CVuzozIrView::CVuzozIrView() {
  PrintView = this;
}

CVuzozIrView::~CVuzozIrView() {
  // A view created later may have taken over PrintView; destroying the older one must not clear
  // it.
  if (PrintView == this) PrintView = nullptr;
}

int CVuzozIrView::PrintForm(int mode) {
  printMode_ = mode;
  printCancelled_ = 0;
  const PrintResult result = OnFilePrint();
  // A job that could not start printed nothing: the wizard stays open so
  // that the user can try again or choose another method.
  return result == PrintResult::Printed && printCancelled_ == 0 ? kDelivered : kNotDelivered;
}

void CVuzozIrView::SetFieldList(const FieldList* list) {
  fieldList_ = list;
}

bool CVuzozIrView::OnPreparePrinting(PrintInfo& info) {
  if (!DoPreparePrinting(info)) {
    printCancelled_ = 1;
    return false;
  }
  return true;
}

void CVuzozIrView::OnBeginPrinting(DeviceContext& dc, PrintInfo& info) {
  View::OnBeginPrinting(dc, info);
}

void CVuzozIrView::OnEndPrinting(DeviceContext& dc, PrintInfo& info) {
  View::OnEndPrinting(dc, info);
}

void CVuzozIrView::OnPrepareDC(DeviceContext& dc, PrintInfo* info) {
  View::OnPrepareDC(dc, info);
}

int CVuzozIrView::OnCreate() {
  if (View::OnCreate() == -1) return -1;
  picture_ = std::make_unique<CDibWnd>();
  picture_->m_dib.Load(kPictureBitmap);
  picture_->Create(GetWindow(), "BMap", velko::ui::WS_CHILD | velko::ui::WS_VISIBLE,
                   velko::ui::Rect{0, 0, kPictureWidth, kPictureHeight}, kPictureId);
  return 0;
}

Icon CVuzozIrView::LoadIcon(int id) const {
  const auto bytes = velko::res::Load(QStringLiteral("icon/%1.ico").arg(id));
  if (!bytes) return Icon();
  // The explicit size keeps the zero bytes that icon data contains; a plain C string would stop at
  // the first one.
  return Icon::FromIcoBytes(std::string(bytes->constData(), static_cast<size_t>(bytes->size())));
}

void CVuzozIrView::OnDraw(DeviceContext& dc) {
  LogFont rowFont = dc.GetCurrentFont();
  rowFont.weight = FW_EXTRABOLD;
  const LogFont previousFont = dc.SelectFont(rowFont);

  const bool mailBack = printMode_ == kMailBackMode;
  if (picture_ && picture_->GetWindow() && mailBack && dc.IsPrinting()) {
    dc.SetMapMode(MM_TEXT);
    DrawSelfMailer(dc);
  }
  dc.SetMapMode(MM_LOENGLISH);

  int firstRowY = kMailBackFirstRowY;
  int lastRow = kMailBackLastRow;
  if (!mailBack) {
    const unsigned previousAlign = dc.SetTextAlign(TA_CENTER | TA_TOP);
    const std::string numbers = FaxNumbersText();
    dc.TextOut(
        kFaxHeaderX, -30,
        numbers.empty() ? "Please fax this form." : "Please fax this form to " + numbers + ".");
    dc.TextOut(kFaxHeaderX, -48, "Receiving is automated so please do not alter this in any way.");
    dc.TextOut(kFaxHeaderX, -66,
               "Do not send a cover sheet or other correspondence to this number.");
    dc.SetTextAlign(previousAlign);
    firstRowY = kFaxBackFirstRowY;
    lastRow = kFaxBackLastRow;
  }

  if (fieldList_ != nullptr) {
    const std::vector<const FieldRecord*> rows = FormRows(*fieldList_, kTextFormFilter);
    std::vector<std::string> texts;
    std::vector<size_t> lengths;
    texts.reserve(rows.size());
    lengths.reserve(rows.size());
    for (const FieldRecord* record : rows) {
      size_t valueLength = 0;
      texts.push_back(RowText(*record, valueLength));
      lengths.push_back(valueLength);
    }
    const std::vector<FormSlot> placed = LayOutFormRows(lengths, firstRowY, lastRow);
    for (size_t i = 0; i < placed.size(); ++i) dc.TextOut(placed[i].x, placed[i].y, texts[i]);
    if (velko::settings::Current().GetBool(velko::settings::kPrintedFormCode, false)) {
      DrawFormCode(dc, rows, texts, placed, firstRowY,
                   mailBack ? std::vector<int>(std::begin(kFolds), std::end(kFolds))
                            : std::vector<int>());
    }
  }
  dc.SelectFont(previousFont);
}

void CVuzozIrView::DrawSelfMailer(DeviceContext& dc) {
  const int previousMode = dc.SetMapMode(MM_LOENGLISH);
  const unsigned previousAlign = dc.SetTextAlign(TA_LEFT | TA_TOP);
  const LogFont entryFont = dc.GetCurrentFont();

  // The service's address.
  LogFont addressFont = entryFont;
  addressFont.pointTenths = 120;
  addressFont.weight = FW_EXTRABOLD;
  addressFont.escapement = 0;
  addressFont.faceName.clear();
  dc.SelectFont(addressFont);
  dc.DrawText(velko::settings::Current().Get(velko::settings::kRegistrationPostalAddress),
              Rect{300, -160, 700, -310}, DT_LEFT | DT_TOP);
  dc.SelectFont(entryFont);

  // The stamp box.
  dc.Rectangle(680, -20, 755, -120);
  dc.DrawText(velko::res::StringOr(kPlacePostageString, "Place Postage Here"),
              Rect{682, -40, 753, -119}, DT_CENTER | DT_WORDBREAK);

  // The fold marks divide the letter-size page in thirds.
  const std::string fold = velko::res::StringOr(kFoldString, "Fold");
  for (int y : kFolds) {
    dc.MoveTo(0, y);
    dc.LineTo(50, y);
    dc.MoveTo(850, y);
    dc.LineTo(700, y);
    dc.TextOut(700, y - 5, fold);
  }

  // Tape marks: the icons, or drawn boxes with the word when an icon is
  // missing.
  const std::string tape = velko::res::StringOr(kTapeString, "Tape");
  LogFont tapeFont = entryFont;
  tapeFont.pointTenths = 70;
  tapeFont.weight = FW_SEMIBOLD;
  tapeFont.escapement = 0;
  dc.SelectFont(tapeFont);
  if (!dc.DrawIcon(409, -48, LoadIcon(kTopTapeIcon))) {
    dc.Rectangle(375, -20, 475, -44);
    dc.TextOut(401, -26, tape);
  }
  tapeFont.escapement = 900;
  dc.SelectFont(tapeFont);
  const Icon side = LoadIcon(kSideTapeIcon);
  if (!side.IsNull()) {
    dc.DrawIcon(20, -183, side);
    dc.DrawIcon(766, -183, side);
  } else {
    dc.Rectangle(20, -158, 44, -233);
    dc.Rectangle(786, -158, 810, -233);
    dc.TextOut(42, -183, tape);
    dc.TextOut(808, -183, tape);
  }

  dc.SelectFont(entryFont);
  dc.SetTextAlign(previousAlign);
  dc.SetMapMode(previousMode);
}

// The template receives factories, not objects; PrintView is set when the last one runs the view's
// constructor.
std::unique_ptr<SingleDocTemplate> MakePrintTemplate() {
  return std::make_unique<SingleDocTemplate>(
      kPrintTemplateId, velko::res::StringOr(kPrintTemplateId),
      [] { return std::make_unique<CVuzozIrDoc>(); }, [] { return std::make_unique<CMainFrame>(); },
      [] { return std::make_unique<CVuzozIrView>(); });
}

}  // namespace velko::channels
