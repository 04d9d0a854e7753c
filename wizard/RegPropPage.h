// The registration-method page: the wizard's last page, where the user picks
// how the registration goes out (modem, e-mail, printed mail-back or fax-back
// form) and, for the modem, the dialling prefix, the location and the number.
//
// One class serves both method templates: 107 (a two-entry location list,
// no port list; the wizard's page) and 108 (port list and country, city and
// access-number menus filled from the access-number directory). Every
// control is looked up by id; a control the template lacks is skipped.
//
// The page holds the chosen method in m_method, which the sheet reads on
// Finish. The intro dialog's choice reaches it through SetPreselect and is
// applied on the first activation of the program's run only
// (PreselectPending). The numbers come from the settings TollFreeNumber and
// DirectDialNumber.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/AccessNumberDirectory.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/PageTemplates.h"

namespace velko::wizard {

class RegPropPage : public BasePropertyPage {
 public:
  // On template 107 (default) or 108.
  explicit RegPropPage(int16_t templateId = velko::wizard::kMethodPageId);
  ~RegPropPage() override;

  // Process-wide: 1 until the preselection has been applied once.
  static inline int32_t PreselectPending = 1;

  // --- Overrides --------------------------------------------------------------
  // Creates the directory (first time), runs the base activation, applies a
  // pending preselection, then sets the modem defaults (number, method, port,
  // location) and shows what the checked method needs. Returns the base's
  // result.
  bool OnSetActive() override;
  // The method buttons, the location list and the three directory menus.
  bool OnCommand(int id, int code) override;

  // --- Operations appended to the page's -----------------------------------
  // Stores `index` (0 to 4) as the method to check on the first activation;
  // other values are ignored.
  virtual void SetPreselect(int index);
  // Sets m_method to `index` (0 to 3) and checks only that method's button;
  // other values are ignored.
  virtual void SelectMethod(int index);

  // --- Page behaviour ---------------------------------------------------------
  // The index (0 to 3) of the first checked method button, also stored in
  // m_method; -1 when none is checked (m_method unchanged).
  int GetCheckedMethod();
  // Shows the modem options (frame 2006 and all inside it) when the modem
  // button is checked or absent, hides them otherwise; when shown, reapplies
  // the location or country choice.
  void UpdateMethodControls();
  // Shows or hides the frame `frameId` of `parent` (per `showFrame`) and each
  // child of `parent` lying wholly inside the frame's rectangle (per
  // `showContents`); the frame's left and top edges count as inside, its
  // right and bottom edges as outside. Nothing happens without the frame.
  static void ShowFrameGroup(const velko::ui::Window& parent, int frameId, bool showContents,
                             bool showFrame);
  // Template 107: the toll-free or direct number into the number edit, and
  // the number area shown only for calls from outside USA/Canada.
  void OnLocationChanged();
  // Template 108: refills the city and number menus for the country and shows
  // the number area unless the first (toll-free) country is selected.
  void OnCountryChanged();
  void OnCityChanged() { RefillDirectoryMenus(1); }
  void OnNumberChanged() { RefillDirectoryMenus(2); }
  // Level 2 copies the selected number into the number edit; levels 0 and 1
  // refill the menus below them, select their first entries and copy the
  // first number into the number edit. Nothing happens without a directory.
  void RefillDirectoryMenus(int level);

  // The directory, or nullptr before the first activation.
  velko::formats::AccessNumberDirectory* Directory() const { return m_directory.get(); }

  int32_t m_method = 0;    // 0 modem, 1 e-mail, 2 mail-back form, 3 fax-back form
  int32_t m_tollFree = 1;  // the toll-free location is selected
  std::unique_ptr<velko::formats::AccessNumberDirectory> m_directory;
  int32_t m_preselect = 0;

 private:
  std::string MenuText(int id) const;
};

}  // namespace velko::wizard
