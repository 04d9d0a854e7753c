#include "wizard/RegPropPage.h"

#include "platform/settings/Settings.h"
#include "platform/ui/Window.h"
#include "wizard/PageTemplates.h"
#include "wizard/ShippedAccessNumbers.h"

namespace velko::wizard {

using namespace velko::formats;

using velko::ui::BST_CHECKED;
using velko::ui::BST_UNCHECKED;
using velko::ui::Window;

namespace {

// A drop-down list control as the directory's fill target.
class ComboList : public AccessNumberList {
 public:
  explicit ComboList(Window combo) : combo_(combo) {}
  void ResetContent() override { combo_.ResetContent(); }
  void AddString(const char* text) override { combo_.AddString(text); }

 private:
  Window combo_;
};

std::string TollFreeNumber() {
  return velko::settings::Current().Get(velko::settings::kTollFreeNumber);
}

std::string DirectDialNumber() {
  return velko::settings::Current().Get(velko::settings::kDirectDialNumber);
}

// The position in this array is the method code stored in m_method, so the order must not change.
constexpr int kMethodButtons[] = {kModemButton, kEmailButton, kMailBackButton, kFaxBackButton};
constexpr int kMenus[] = {kCountryMenu, kCityMenu, kNumberMenu};

}  // namespace

RegPropPage::RegPropPage(int16_t templateId) : BasePropertyPage(templateId) {
  RegisterMethodPageTemplates();
}

RegPropPage::~RegPropPage() = default;

bool RegPropPage::OnSetActive() {
  // Done once per page object, so a return to the page does not refill the country menu.
  if (!m_directory) {
    m_directory = std::make_unique<ShippedAccessNumberDirectory>();
    if (Window countries = GetDlgItem(kCountryMenu)) {
      ComboList list(countries);
      m_directory->Fill(AccessNumberDirectory::kCountryLevel, 0, nullptr, nullptr, &list);
      countries.SetCurSel(0);
    }
  }
  const bool result = BasePropertyPage::OnSetActive();
  // m_preselect starts at 0, so without SetPreselect the modem button is checked. Clearing the
  // shared flag keeps later activations from overriding the user's choice.
  if (m_preselect >= 0 && PreselectPending) {
    SelectMethod(m_preselect);
    PreselectPending = 0;
  }
  UpdateMethodControls();
  if (Window number = GetDlgItem(kNumberEdit); number && number.TextLength() < 2) {
    number.SetText(TollFreeNumber());
  }
  if (GetCheckedMethod() == -1) GetDlgItem(kModemButton).SetCheck(BST_CHECKED);
  if (Window ports = GetDlgItem(kPortList); ports && ports.GetCurSel() < 0) ports.SetCurSel(0);
  if (Window location = GetDlgItem(kLocationList); location && location.GetCurSel() < 0) {
    location.SetCurSel(0);
  }
  // Repeated because the defaults above can change the outcome: a location list without a
  // selection counts as direct dialling in the first pass, and as toll-free once entry 0 is
  // selected.
  UpdateMethodControls();
  return result;
}

bool RegPropPage::OnCommand(int id, int code) {
  if (code == velko::ui::BN_CLICKED) {
    switch (id) {
      case kModemButton:
        if (GetCheckedMethod() == 0) m_method = 0;
        UpdateMethodControls();
        return true;
      case kEmailButton:
      case kMailBackButton:
      case kFaxBackButton:
        // Needs the ids of the four buttons to be consecutive, in method order.
        m_method = id - kModemButton;
        UpdateMethodControls();
        return true;
      default:
        break;
    }
  }
  if (code == velko::ui::CBN_SELCHANGE) {
    switch (id) {
      case kLocationList:
        OnLocationChanged();
        return true;
      case kCountryMenu:
        OnCountryChanged();
        return true;
      case kCityMenu:
        OnCityChanged();
        return true;
      case kNumberMenu:
        OnNumberChanged();
        return true;
      default:
        break;
    }
  }
  return BasePropertyPage::OnCommand(id, code);
}

void RegPropPage::SetPreselect(int index) {
  // The value 4 is stored, but SelectMethod ignores it, so the buttons then stay as they were.
  if (index >= 0 && index <= 4) m_preselect = index;
}

void RegPropPage::SelectMethod(int index) {
  if (index < 0 || index > 3) return;
  m_method = index;
  for (int i = 0; i < 4; ++i) {
    GetDlgItem(kMethodButtons[i]).SetCheck(i == index ? BST_CHECKED : BST_UNCHECKED);
  }
}

int RegPropPage::GetCheckedMethod() {
  for (int i = 0; i < 4; ++i) {
    if (GetDlgItem(kMethodButtons[i]).Check() == BST_CHECKED) {
      m_method = i;
      return i;
    }
  }
  return -1;
}

void RegPropPage::UpdateMethodControls() {
  Window modem = GetDlgItem(kModemButton);
  const bool show = !(modem && modem.Check() != BST_CHECKED);
  ShowFrameGroup(GetWindow(), kModemFrame, show, show);
  // These must follow the frame update, which may also have revealed a number area that the
  // current choice keeps hidden.
  if (show) {
    OnLocationChanged();
    OnCountryChanged();
  }
}

void RegPropPage::ShowFrameGroup(const Window& parent, int frameId, bool showContents,
                                 bool showFrame) {
  Window frame = parent.GetDlgItem(frameId);
  if (!frame) return;
  // The frame and the controls are children of one parent, so their
  // rectangles in it compare as their places on the screen do.
  const velko::ui::Rect area = frame.GetRect();
  frame.Show(showFrame);
  for (Window child = parent.FirstChild(); child; child = child.NextSibling()) {
    const velko::ui::Rect r = child.GetRect();
    if (area.Contains(r.left, r.top) && area.Contains(r.right, r.bottom)) {
      child.Show(showContents);
    }
  }
}

void RegPropPage::OnLocationChanged() {
  Window location = GetDlgItem(kLocationList);
  if (!location) return;
  m_tollFree = location.GetCurSel() == 0 ? 1 : 0;
  GetDlgItem(kNumberEdit).SetText(m_tollFree ? TollFreeNumber() : DirectDialNumber());
  ShowFrameGroup(GetWindow(), kNumberFrame, m_tollFree == 0, false);
}

void RegPropPage::OnCountryChanged() {
  RefillDirectoryMenus(0);
  if (Window countries = GetDlgItem(kCountryMenu)) {
    ShowFrameGroup(GetWindow(), kNumberFrame, countries.GetCurSel() != 0, false);
  }
}

std::string RegPropPage::MenuText(int id) const {
  Window menu = GetDlgItem(id);
  const int sel = menu.GetCurSel();
  return sel < 0 ? std::string() : menu.GetLBText(sel);
}

void RegPropPage::RefillDirectoryMenus(int level) {
  if (!m_directory) return;
  std::string noted[3];
  for (int i = 0; i < 3; ++i) noted[i] = MenuText(kMenus[i]);
  if (level == 2) {
    GetDlgItem(kNumberEdit).SetText(noted[2]);
    return;
  }
  for (int refill = level + 1; refill <= 2; ++refill) {
    Window menu = GetDlgItem(kMenus[refill]);
    if (!menu) continue;
    ComboList list(menu);
    m_directory->Fill(refill, 0, noted[0].c_str(), refill == 2 ? noted[1].c_str() : nullptr, &list);
    menu.SetCurSel(0);
    // The next pass needs the new city. At level 0 the first pass fills the cities and notes the
    // first one, and the second pass fetches the numbers for it; level 1 runs the second pass
    // only.
    noted[refill] = MenuText(kMenus[refill]);
    if (refill == 2) GetDlgItem(kNumberEdit).SetText(noted[2]);
  }
}

}  // namespace velko::wizard
