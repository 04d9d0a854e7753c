#include "channels/CVuzozIrView.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channels/FormFields.h"
#include "formats/FieldRecord.h"
#include "pictures/CDibWnd.h"
#include "platform/settings/Settings.h"
#include "resources/Resources.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/RegistrationChannel.h"

using namespace velko::print;

CVuzozIrView* PrintView = nullptr;

namespace {

// Rows of a column, their pitch, and the pitch of the columns.
constexpr int kRowPitch = 18;
constexpr int kColumnPitch = 250;
constexpr int kFirstColumnX = 50;
constexpr int kCellsPerColumn = 16;
constexpr int kFaxBackFirstRowY = -100;
constexpr int kFaxBackLastRow = 52;
constexpr int kMailBackFirstRowY = -370;
constexpr int kMailBackLastRow = 37;
constexpr int kFaxHeaderX = 420;

constexpr int kPlacePostageString = 2029;
constexpr int kFoldString = 2030;
constexpr int kTapeString = 2031;

// Text up to its first zero byte, as "%s" prints it.
std::string CText(const char* bytes, size_t size) {
  return std::string(bytes, strnlen(bytes, size));
}

// "<%4.4s>  %s": the tag between angle brackets, two blanks, the value.
std::string RowText(const FieldRecord& record, size_t& valueLength) {
  const std::string value =
      CText(reinterpret_cast<const char*>(record.Bytes()), static_cast<size_t>(record.Length()));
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

}  // namespace

// --- Frame --------------------------------------------------------------------

bool CMainFrame::PreCreateWindow(CreateStruct& cs) {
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

  // How far the text of each row reaches, in cells of 16 per column.
  std::array<uint8_t, 256> reach{};
  int column = 1;
  int row = 0;
  int x = kFirstColumnX;
  int y = firstRowY;
  if (fieldList_ != nullptr) {
    for (const FieldRecord* record : FormRows(*fieldList_, kTextFormFilter)) {
      if (column >= 2) {
        // Rows still covered by a long value of an earlier column.
        while (row < static_cast<int>(reach.size()) &&
               reach[static_cast<size_t>(row)] > (column - 1) * kCellsPerColumn) {
          uint8_t& entry = reach[static_cast<size_t>(row)];
          if (entry < column * kCellsPerColumn)
            entry = static_cast<uint8_t>(column * kCellsPerColumn);
          ++row;
          y -= kRowPitch;
        }
      }
      size_t valueLength = 0;
      const std::string text = RowText(*record, valueLength);
      if (row < static_cast<int>(reach.size())) {
        reach[static_cast<size_t>(row)] =
            static_cast<uint8_t>((column - 1) * kCellsPerColumn +
                                 static_cast<int>(std::max<size_t>(valueLength, kCellsPerColumn)));
      }
      dc.TextOut(x, y, text);
      ++row;
      y -= kRowPitch;
      if (row > lastRow) {
        ++column;
        x += kColumnPitch;
        row = 0;
        y = firstRowY;
      }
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
  for (int y : {-366, -732}) {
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

std::unique_ptr<SingleDocTemplate> MakePrintTemplate() {
  return std::make_unique<SingleDocTemplate>(
      kPrintTemplateId, velko::res::StringOr(kPrintTemplateId),
      [] { return std::make_unique<CVuzozIrDoc>(); }, [] { return std::make_unique<CMainFrame>(); },
      [] { return std::make_unique<CVuzozIrView>(); });
}
