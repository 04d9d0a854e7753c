// The printed registration forms: the print document, its frame and the
// view that draws the page.
//
// At start-up the program opens one empty CVuzozIrDoc through the document
// template of resource 128 (MakePrintTemplate); that creates the frame
// (CMainFrame, never shown) and the view (CVuzozIrView), which makes itself
// the process-wide PrintView for the rest of the run. The print channel
// hands the view the registration's field list, asks it to print one of
// the two forms, and takes the list back.
//
// The page, in the low-English mapping (0.01 inch, y upward from the
// printable area's top-left corner):
//  - both forms list the fields as rows "<TAG>  value" in the printer's
//    font made extra-bold, 0.18 inch apart, in columns 2.50 inches apart
//    from x = 0.50 inch; tags starting with '_' or a lowercase letter never
//    print. A later column skips the rows that a long value of an earlier
//    column still covers (16 cells of a row per column, a value covering
//    max(length, 16) cells).
//  - the fax-back form (mode 0) has a header of three lines centred on
//    x = 4.20 inch naming the RegistrationFaxNumbers (one a line of the
//    setting: "A or B", one number alone, "A, B or C" for more; blank
//    lines are no number), then 53 rows a column from y = -1.00 inch;
//  - the mail-back form (mode 1) is a tri-fold self-mailer: the address
//    side (RegistrationPostalAddress in 12 points, the stamp box, tape marks
//    and the fold marks at 3.66 and 7.32 inches) above 38 rows a column
//    from y = -3.70 inch.
// With the setting PrintedFormCode=1 either page also carries the code of
// its rows (formats/FormCode.h) as a QR code in its free space, right of
// the rows; without it the page is exactly as above.
// UI thread only.
#pragma once

#include <memory>

#include "platform/print/Print.h"

namespace velko::pictures {
class CDibWnd;
}  // namespace velko::pictures
namespace velko::formats {
class FieldList;
}  // namespace velko::formats

namespace velko::channels {

class CVuzozIrDoc : public velko::print::Document {};

// The frame of the print view; it is never shown.
class CMainFrame : public velko::print::FrameWindow {
 public:
  // Removes the visible style, so the frame stays hidden.
  bool PreCreateWindow(velko::print::CreateStruct& cs) override;
  int OnCreate() override;
};

class CVuzozIrView : public velko::print::View {
 public:
  static constexpr int kFaxBackMode = 0;
  static constexpr int kMailBackMode = 1;
  // The picture window: bitmap 2027 in the view's top-left corner.
  static constexpr int kPictureBitmap = 2027;
  static constexpr int kPictureId = 333;
  static constexpr int kPictureWidth = 582;
  static constexpr int kPictureHeight = 529;
  // The tape icons of the self-mailer.
  static constexpr int kTopTapeIcon = 2039;
  static constexpr int kSideTapeIcon = 2040;

  // Becomes PrintView.
  CVuzozIrView();
  // Clears PrintView when it is this view.
  ~CVuzozIrView() override;

  // --- The view's own operations -----------------------------------------
  // Prints the fax-back (0) or mail-back (1) form: stores the mode and
  // runs the print command. Returns kDelivered when the page went to the
  // printer; kNotDelivered when the Print dialog was cancelled, no printer
  // was there or the job could not start (the user was told).
  virtual int PrintForm(int mode);
  // The fields of the next print (not owned), or nullptr.
  virtual void SetFieldList(const velko::formats::FieldList* list);
  // The address side of the self-mailer; the low-English mapping holds
  // while it draws and the previous mapping comes back afterwards.
  virtual void DrawSelfMailer(velko::print::DeviceContext& dc);

  // --- The framework's operations ----------------------------------------
  // The page of the current mode.
  void OnDraw(velko::print::DeviceContext& dc) override;
  // The Print dialog; a cancel (or no printer) sets printCancelled_.
  bool OnPreparePrinting(velko::print::PrintInfo& info) override;
  void OnBeginPrinting(velko::print::DeviceContext& dc, velko::print::PrintInfo& info) override;
  void OnEndPrinting(velko::print::DeviceContext& dc, velko::print::PrintInfo& info) override;
  void OnPrepareDC(velko::print::DeviceContext& dc, velko::print::PrintInfo* info) override;
  // Creates the picture window.
  int OnCreate() override;

  const velko::formats::FieldList* fieldList_ = nullptr;
  std::unique_ptr<velko::pictures::CDibWnd> picture_;
  int printMode_ = kFaxBackMode;
  int printCancelled_ = 0;

 protected:
  // The icon resource `id`; a null icon when it cannot be loaded.
  virtual velko::print::Icon LoadIcon(int id) const;
};

// The print view of the run, or nullptr when none exists.
extern CVuzozIrView* PrintView;

// Resource id of the print document template.
inline constexpr int kPrintTemplateId = 128;

// The document template of the print view: resource 128's document
// strings, CVuzozIrDoc, CMainFrame and CVuzozIrView. Opening a new
// document through it creates the hidden frame and the view.
std::unique_ptr<velko::print::SingleDocTemplate> MakePrintTemplate();

}  // namespace velko::channels
