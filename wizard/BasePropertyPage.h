// The pages of the registration wizard.
//
// A page keeps no registration data: its data exchange asks the sheet
// (CMyPropertySheet) to fill the controls from the saved values or to
// collect them into the field store. When its window is created the page
// prepares its controls (typing limits from the field rules, pictures in
// place of "BMP_" statics, transparent labels and buttons), and it tells the
// sheet about Next, Back, Cancel and Finish.
//
// CMyPropertyPageAny is the concrete page for ordinary templates (the
// question pages 104 to 106, the stand-alone completion dialog); the method
// page derives from BasePropertyPage directly.
//
// Used on the UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/FieldMap.h"
#include "platform/ui/Wizard.h"

namespace velko::pictures {
class CDibWnd;
}  // namespace velko::pictures

namespace velko::wizard {

class CMyPropertySheet;

// An edit that refuses typed printable characters once its text has reached
// the field's length limit, with the default beep. Text that is pasted or
// set by the program is not cut.
class LimitedEdit {
 public:
  explicit LimitedEdit(const velko::formats::FieldRule& rule);
  ~LimitedEdit();
  LimitedEdit(const LimitedEdit&) = delete;
  LimitedEdit& operator=(const LimitedEdit&) = delete;

  // Takes over the typing of `edit` (an "Edit" window or a combo box's edit
  // part). Returns false for a null window.
  bool SubclassWindow(const velko::ui::Window& edit);
  velko::ui::Window Edit() const { return edit_; }

  // The character filter: true lets `ch` through; false drops it (after the
  // beep). `ch` is the typed code unit (0..255 for the Latin-1 range).
  bool FilterChar(int ch) const;

  int32_t limit = velko::formats::kNoLengthLimit;  // only the low 16 bits, signed, count
  uint32_t ruleFlags = 0;          // kept, not used here

 private:
  velko::ui::Window edit_;
};

// What a screen reader hears of a field that must be filled in (shown in
// the user's language, as the window layer shows every text).
inline constexpr char kRequiredDescription[] = "required";

class BasePropertyPage : public velko::ui::PropertyPage {
 public:
  // `captionId` is always 0: the template's caption is the page title.
  explicit BasePropertyPage(int16_t templateId, int16_t captionId = 0);
  // Without a template (an empty page).
  BasePropertyPage();
  ~BasePropertyPage() override;

  // Process-wide: set while a cancel runs through the pages, so collecting
  // skips the required check and finishing delivers nothing.
  static inline uint8_t CancelInProgress = 0;
  // Process-wide: while 0, static texts are painted transparently.
  static inline uint8_t OpaqueStatics = 0;

  // --- Overrides of the layer's page ----------------------------------------
  void DoDataExchange(velko::ui::DataExchange& dx) override;
  // Fills the controls (base), PrepareControls, AfterPrepareControls,
  // ReplaceBitmapStatics, then brings the page to the front when asked.
  bool OnInitDialog() override;
  void OnOK() override;
  // Collects the page without the required check and tells the sheet.
  void OnCancel() override;
  // Updates the sheet's buttons, then the base activation (refill).
  bool OnSetActive() override;
  // The sheet's ConfirmCancelRegistration; true without a sheet.
  bool OnQueryCancel() override;
  // Note the direction in the sheet; return 0 (move to the adjacent page).
  int OnWizardBack() override;
  int OnWizardNext() override;
  // Collects the page and asks the sheet to deliver; false keeps the
  // wizard open on this page.
  bool OnWizardFinish() override;

  // --- Operations of the wizard's pages ------------------------------------
  // The sheet hosting the page, or nullptr (stand-alone use).
  virtual CMyPropertySheet* GetSheet();
  virtual uint8_t GetFinishHere() const { return m_finishHere; }
  virtual void SetFinishHere(uint8_t on) { m_finishHere = on; }
  virtual void SetReservedFlag(uint8_t on) { m_reservedFlag = on; }
  virtual void SetBringToFront(uint8_t on) { m_bringToFront = on; }
  // Returns the previous value.
  static uint8_t SetOpaqueStatics(uint8_t on);
  virtual uint8_t SetButtonsReportCaption(uint8_t on);
  virtual uint8_t GetButtonsReportCaption() const { return m_buttonsReportCaption; }
  // Gives every edit bound to a field with a rule its typing limit and every
  // such combo box its text limit, and describes a control whose field is
  // required as kRequiredDescription for a screen reader; walks `first`,
  // its later siblings, then the children of `first`.
  virtual void PrepareControls(velko::ui::Window first);
  virtual void AfterPrepareControls() {}
  // Replaces every direct child static whose text begins with "BMP_" by a
  // picture window (class "BMap", id 333) of the same rectangle showing the
  // named bitmap; the static is hidden.
  virtual void ReplaceBitmapStatics();

  // What the page made (tests and the page command script look at them).
  const std::vector<std::unique_ptr<LimitedEdit>>& LimitEdits() const { return m_limitEdits; }
  const std::vector<std::unique_ptr<velko::pictures::CDibWnd>>& BitmapWindows() const {
    return m_bitmapWindows;
  }

 protected:
  // Labels and buttons show the page background behind their text.
  void ApplyTransparentColours();

  CMyPropertySheet* m_sheet = nullptr;
  uint8_t m_reservedFlag = 0;
  uint8_t m_bringToFront = 0;
  uint8_t m_buttonsReportCaption = 0;
  uint8_t m_finishHere = 0;
  std::vector<std::unique_ptr<LimitedEdit>> m_limitEdits;
  std::vector<std::unique_ptr<velko::pictures::CDibWnd>> m_bitmapWindows;
};

class CMyPropertyPageAny : public BasePropertyPage {
 public:
  explicit CMyPropertyPageAny(int16_t templateId);
  CMyPropertyPageAny();
  ~CMyPropertyPageAny() override;
};

}  // namespace velko::wizard
