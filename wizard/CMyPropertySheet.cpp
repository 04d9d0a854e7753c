#include "wizard/CMyPropertySheet.h"

#include <QByteArray>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "formats/CommandRecord.h"
#include "formats/PacketBuffer.h"
#include "formats/ProductProfile.h"
#include "pictures/CDIB.h"
#include "platform/settings/Settings.h"
#include "platform/ui/Ui.h"
#include "resources/Resources.h"
#include "resources/Texts.h"
#include "store/SavedDataFile.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/CancelRegistration.h"
#include "wizard/RegPropPage.h"
#include "wizard/RegistrationChannel.h"

namespace velko::wizard {

using namespace velko::pictures;

using namespace velko::store;

using namespace velko::formats;

using velko::ui::DataExchange;
using velko::ui::Window;

namespace {

// Both string resources are loaded into the one field map.
constexpr int kFieldMapStrings[] = {2023, 2024};

// Styles and ids of the controls the commands add.
constexpr uint32_t kAddedEditStyle =
    velko::ui::WS_CHILD | velko::ui::WS_VISIBLE | velko::ui::WS_BORDER | velko::ui::WS_TABSTOP;
constexpr uint32_t kAddedCheckStyle =
    velko::ui::WS_CHILD | velko::ui::WS_VISIBLE | velko::ui::BS_AUTOCHECKBOX;
constexpr uint32_t kAddedTextStyle =
    velko::ui::WS_CHILD | velko::ui::WS_VISIBLE | velko::ui::SS_LEFT;
constexpr int kAddedTextId = 0xFFFF;
// The largest size of a window (Qt's QWIDGETSIZE_MAX), and the bound of the
// numbers of a command's rectangle.
constexpr int32_t kMaxWindowCoordinate = (1 << 24) - 1;

// The text command words.
constexpr std::string_view kSetFinishWord = "SetFinish";
constexpr std::string_view kOrderWord = "MakeItAnOrder";
constexpr const char* kOrderCaption = "Order";

constexpr size_t kNetworkDigitsMax = 40;
constexpr size_t kNetworkDigitsMin = 8;
constexpr size_t kDirectDialDigits = 10;
constexpr int kFieldRulesString = 2025;
constexpr int kHelpButtonId = 9;

// Reads exactly four bytes: the tag needs no terminating zero, but a shorter one must not be
// passed.
FieldTag TagOf(const char* tag) {
  return MakeTag(std::string_view(tag, 4));
}

// The button-group rule: `first` and the siblings after it of the same
// button type that do not start a new group.
template <typename Visit>
Window ForEachInGroup(Window first, Visit visit) {
  // With A (WS_GROUP), B and C of one type and then D with WS_GROUP, it visits A, B and C and
  // returns C. The caller can continue its own walk from there.
  const uint32_t type = first.Style() & velko::ui::BS_TYPEMASK;
  Window last = first;
  for (Window w = first; w; w = w.NextSibling()) {
    // `first` normally carries WS_GROUP itself, so the test for a new group must leave it out.
    if (w != first) {
      uint32_t style = w.Style();
      if ((style & velko::ui::BS_TYPEMASK) != type || (style & velko::ui::WS_GROUP)) break;
    }
    visit(w);
    last = w;
  }
  return last;
}

// True when `button` is a later member of a button group (see
// ForEachInGroup). Such a button belongs to the group's field: a field that
// merely shares its id (the "No" button and the PC count list) must not
// check it, or the page would show an answer the user never gave.
bool InButtonGroup(Window button) {
  // Walks backwards until a button that opens a group, or something that breaks the run. The style
  // of `button` itself is not tested for WS_GROUP; SetControlValue has dealt with that case before
  // calling.
  const uint32_t type = button.Style() & velko::ui::BS_TYPEMASK;
  for (Window w = button.PrevSibling(); w; w = w.PrevSibling()) {
    const uint32_t style = w.Style();
    if (w.ClassName() != "Button" || (style & velko::ui::BS_TYPEMASK) != type) return false;
    if (style & velko::ui::WS_GROUP) return true;
  }
  return false;
}

// A control's value as a field holds it. A longer value is cut on a
// character boundary, so no half character is ever sent or saved; a value
// ends at a zero byte, as a value does in every byte form.
FieldValue ControlValue(std::string_view value) {
  value = value.substr(0, value.find('\0'));
  value = Utf8Prefix(value, kFieldValueMax);
  return FieldValue(value.data(), static_cast<int>(value.size()));
}

}  // namespace

RegistrationChannel::~RegistrationChannel() = default;

SheetPageSlots::SheetPageSlots() = default;

// The explicit resets fix the order: the method page goes first, then the slots from the lowest
// up. Left to the language, members would be destroyed in reverse order of declaration.
SheetPageSlots::~SheetPageSlots() {
  ownedMethodPage_.reset();
  for (auto& page : ownedPages_) page.reset();
}

CMyPropertySheet::CMyPropertySheet() {
  CommonInit();
}

CMyPropertySheet::~CMyPropertySheet() = default;

bool CMyPropertySheet::OnInitDialog() {
  bool result = velko::ui::WizardSheet::OnInitDialog();
  auto* methodPage = dynamic_cast<RegPropPage*>(ownedMethodPage_.get());
  // -1 means that no method was preselected, and the page then keeps its own choice.
  if (preselectedMethod_ >= 0 && methodPage) methodPage->SetPreselect(preselectedMethod_);
  if (Window help = GetDlgItem(kHelpButtonId)) {
    help.Hide();
    help.Enable(false);
  }
  return result;
}

// Brings the sheet to its starting state and loads its data. The constructor calls it before any
// page is added.
void CMyPropertySheet::CommonInit() {
  HeaderFlags() &= ~velko::ui::PSH_HASHELP;
  HeaderFlags() |= velko::ui::PSH_WIZARD;
  // The page slots and the method page start empty (SheetPageSlots).
  finishIndex_ = -1;
  noBackIndex_ = -1;
  preselectedMethod_ = -1;
  productInfo_.reset();
  cancelledFlag = registeredFlag = buttonCaptionFlag = forwardFlag = 0;
  pageMovedFlag = registrationSentFlag = networkCallFlag = 0;
  nextDynamicId_ = kFirstDynamicId;

  LoadFieldMap();
  LoadFieldRules();
  BuildProductProfile();
  LoadSavedData();
  // Must come last: it looks up the rules for the saved values, so without either loaded it would
  // clear nothing and values marked as not to be kept would appear in the pages.
  ClearDontKeepFields();
}

// A nonzero direction switches on the required check in CollectControls, so going back never
// demands a value. The previous direction is returned.
int CMyPropertySheet::RecordDirection(int forward) {
  int previous = forwardFlag;
  forwardFlag = forward;
  return previous;
}

void CMyPropertySheet::CollectControls(Window first, FieldList* list, int /*ignored*/,
                                       DataExchange* dx) {
  for (Window w = first; w; w = w.NextSibling()) {
    const int id = w.Id();
    if (!fieldMap_.Contains(id)) continue;
    const FieldTag tag = fieldMap_.TagOf(id);
    FieldRule rule;
    const bool found = rules_.GetRule(tag, rule);
    const std::string text = w.Text();
    const std::string& className = w.ClassName();

    std::string value;
    bool dropped = false;
    Window last = w;
    if (className == "Edit" || className == "ComboBox") {
      value = text;
    } else if (className == "Button") {
      if (w.Style() & velko::ui::WS_GROUP) {
        last = ReadButtonGroup(w, value);
      } else if (buttonCaptionFlag) {
        if (w.Check() == velko::ui::BST_CHECKED) value = text;
      } else {
        value.assign(1, w.Check() == velko::ui::BST_CHECKED ? '1' : '0');
      }
    } else {
      dropped = true;
    }

    if (dx && !cancelledFlag && forwardFlag && found && (rule.flags & RuleRequired) &&
        text.empty()) {
      velko::ui::MessageBox(w, kRequiredFieldMessage, velko::ui::MB_OK);
      dx->Fail(w);  // ends the whole collection; nothing reaches the lists
    }
    if (list && !dropped) list->Set(tag.data(), ControlValue(value));
    w = last;
  }
  if (first && first.FirstChild()) CollectControls(first.FirstChild(), list, 0, dx);
}

// Joins the captions of the checked buttons: with "Home" and "Office" checked the value is
// "Home+Office", and with none it is empty. SetButtonGroup splits the same form again.
Window CMyPropertySheet::ReadButtonGroup(Window first, std::string& out) {
  std::string value;
  bool any = false;
  Window last = ForEachInGroup(first, [&](Window w) {
    if (w.Check() != velko::ui::BST_CHECKED) return;
    // `any` is used rather than a test for an empty value, so a checked button with an empty
    // caption still gets its separator.
    if (any) value += '+';
    value += w.Text();
    any = true;
  });
  out = std::string(Utf8Prefix(value, kFieldValueMax));
  return last;
}

void CMyPropertySheet::SetControlValue(const char* tag, const FieldValue* value, int /*ignored*/,
                                       DataExchange* dx) {
  if (!value || !tag) return;
  const int id = TagToControlId(tag, false);
  if (id == 0) return;
  Window page;
  if (dx) {
    page = dx->GetDialog().GetWindow();
  } else if (velko::ui::PropertyPage* active = GetActivePage()) {
    page = active->GetWindow();
  }
  Window control = page.GetDlgItem(id);
  if (!control) return;

  const std::string text = value->Text();
  const std::string& className = control.ClassName();
  if (className == "Edit" || className == "Static") {
    control.SetText(text);
  } else if (className == "ComboBox") {
    // From the second entry on, wrapping to the first. An empty value
    // matches no entry: it must not pick one the user never chose.
    int index = text.empty() ? velko::ui::CB_ERR : control.FindString(0, text);
    if (index != velko::ui::CB_ERR) {
      control.SetCurSel(index);
    } else if ((control.Style() & (velko::ui::CBS_SIMPLE | velko::ui::CBS_DROPDOWN)) !=
               velko::ui::CBS_DROPDOWNLIST) {
      control.SetText(text);  // only a combo with an edit part shows it
    }
  } else if (className == "Button") {
    if (control.Style() & velko::ui::WS_GROUP) {
      SetButtonGroup(control, text);
    } else if (!text.empty() && text[0] != '0' && !InButtonGroup(control)) {
      control.SetCheck(velko::ui::BST_CHECKED);
    }
  }
}

// False means there is no such control on the active page. A control that is merely empty gives
// true with an empty string.
bool CMyPropertySheet::GetControlText(const char* tag, std::string& out) {
  out.clear();
  const int id = TagToControlId(tag, false);
  velko::ui::PropertyPage* active = GetActivePage();
  if (id == 0 || !active) return false;
  Window control = active->GetDlgItem(id);
  if (!control) return false;
  out = control.Text();
  return true;
}

// Returns 0 for a null tag, and callers treat 0 as "no control". With `allocate` set, the map may
// take a new id from nextDynamicId_.
int CMyPropertySheet::TagToControlId(const char* tag, bool allocate) {
  if (!tag) return 0;
  return fieldMap_.TagToControlId(TagOf(tag), allocate, nextDynamicId_);
}

int CMyPropertySheet::ExchangePageData(DataExchange& dx) {
  if (dx.IsSaving()) {
    CollectActivePage(&dx);
  } else {
    FillActivePage(&dx);
  }
  // The result is 1 in both directions; an empty required field is reported through dx.Fail, not
  // through this value.
  return 1;
}

void CMyPropertySheet::SetControlsFromList(const FieldList& list, DataExchange* dx) {
  for (int i = 0; i < list.Count(); ++i) {
    const FieldRecord& record = list.At(i);
    SetControlValue(record.GetTag(), &record, 0, dx);
  }
}

void CMyPropertySheet::SetButtonGroup(Window first, const std::string& text) {
  std::vector<Window> group;
  ForEachInGroup(first, [&](Window w) {
    // The whole group is cleared first, so buttons missing from the text end unchecked.
    w.SetCheck(velko::ui::BST_UNCHECKED);
    group.push_back(w);
  });
  size_t start = 0;
  // "Home+Office" gives "Home" from 0 to 4 and then "Office" from 5. The comparison includes the
  // end of the text, so a trailing '+' still yields its empty last item.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    std::string item =
        text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    for (Window& w : group) {
      if (w.Text() == item) {
        w.SetCheck(velko::ui::BST_CHECKED);
        break;
      }
    }
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
}

void CMyPropertySheet::ExecutePageCommand(const unsigned char* record) {
  if (!record) return;
  BasePropertyPage* active = ActiveBasePage();
  if (!active || !active->HasWindow()) return;
  Window page = active->GetWindow();
  // An unknown record may hold fewer bytes than a tag: it is skipped unread.
  // The reader hands out every known record with its tag, but for NSCR and
  // PSCR, which may come without one and are not given it.
  const int command = LookupCommand(record);
  if (command == kUnknownCommand) return;
  char tag[5] = {};
  if (CommandAt(command).usesTag) std::memcpy(tag, record + kCommandHeaderSize, kCommandTagSize);
  // The rectangle of the commands that take one: width, height, left, top.
  // Each number is cut to what a window can have, so the sums stay in range.
  auto rect = [record] {
    auto number = [record](int index) {
      return std::clamp(CommandInteger(record, index), -kMaxWindowCoordinate, kMaxWindowCoordinate);
    };
    const int left = number(2);
    const int top = number(3);
    return velko::ui::Rect{left, top, left + number(0), top + number(1)};
  };
  switch (command) {
    case CommandNumber("SETF"): {
      const std::string_view value = CommandValue(record);
      const FieldValue field(value.data(), static_cast<int>(value.size()));
      DataExchange dx(*active, false);
      SetControlValue(tag, &field, 0, &dx);
      break;
    }
    case CommandNumber("SETP"): {
      const std::string_view file = CommandPicture(record);
      const int id = TagToControlId(tag, false);
      Window control = id != 0 ? page.GetDlgItem(id) : Window();
      // A file that is no bitmap gives no picture, which takes the old one away.
      if (control && control.ClassName() == "Static") {
        control.SetPixmap(CDIB::CreateBitmapFromFileImage(
            QByteArray(file.data(), static_cast<qsizetype>(file.size())), page.widget()));
      }
      break;
    }
    case CommandNumber("HIDF"):
    case CommandNumber("SHOF"):
      ShowField(tag, command == CommandNumber("SHOF") ? 1 : 0);
      break;
    case CommandNumber("ADED"): {
      const int id = nextDynamicId_++;
      fieldMap_.SetAt(static_cast<int16_t>(id), TagOf(tag));
      Window edit = velko::ui::CreateControl(page, "Edit", "", kAddedEditStyle, rect(), id);
      edit.SetExStyle(velko::ui::WS_EX_CLIENTEDGE);
      break;
    }
    case CommandNumber("ADCT"):
      velko::ui::CreateControl(page, "Button", "", kAddedCheckStyle, rect(),
                               TagToControlId(tag, true));
      break;
    case CommandNumber("NSCR"):
    case CommandNumber("PSCR"): {
      const int target = GetPageIndex(active) + (command == CommandNumber("NSCR") ? 1 : -1);
      if (target >= 0 && target < GetPageCount() && SetActivePage(target)) pageMovedFlag = 1;
      break;
    }
    case CommandNumber("ADJF"): {
      const int id = TagToControlId(tag, false);
      if (Window control = id != 0 ? page.GetDlgItem(id) : Window()) {
        const velko::ui::Rect r = rect();
        if (!(r.left < -100 && r.top < -100)) control.MoveTo(r.left, r.top);
        if (r.Width() >= 1 && r.Height() >= 1) control.Resize(r.Width(), r.Height());
      }
      ShowField(tag, 0);  // moved or not, the control ends hidden
      break;
    }
    case CommandNumber("TXTL"):
    case CommandNumber("TXTC"):
    case CommandNumber("TXTR"):
      // All three are left-aligned.
      velko::ui::CreateControl(page, "Static", std::string(CommandText(record)), kAddedTextStyle,
                               rect(), kAddedTextId);
      break;
    case CommandNumber("TCMD"):
      ExecuteTextCommand(std::string(CommandText(record)).c_str());
      break;
    default:
      break;  // recognised without an action, or unknown
  }
}

void CMyPropertySheet::ExecuteTextCommand(const char* text) {
  if (!text) return;
  std::string_view t(text);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  // This word must match exactly, including case, once the blanks around it are gone. Unknown text
  // is ignored.
  if (t == kSetFinishWord) {
    // Sets the page's flag and no more; the buttons change at the next UpdateWizardButtons.
    if (BasePropertyPage* active = ActiveBasePage()) active->SetFinishHere(1);
  } else if (t.substr(0, kOrderWord.size()) == kOrderWord) {
    // "MakeItAnOrder" alone sets "Order". Text after the word becomes the caption as it stands,
    // including a blank between the two.
    const std::string_view rest = t.substr(kOrderWord.size());
    SetFinishText(rest.empty() ? std::string(kOrderCaption) : std::string(rest));
  }
}

std::string CMyPropertySheet::DirectDialDigits() {
  std::string digits;
  for (char c : velko::settings::Current().Get(velko::settings::kDirectDialNumber)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // Keeps the last ten digits, so "1-555-010-0199" becomes "5550100199" and a leading 1 does not
  // hinder the search in IsNetworkNumber.
  if (digits.size() > kDirectDialDigits) digits.erase(0, digits.size() - kDirectDialDigits);
  return digits;
}

// Compares digits alone, of which it reads the first 40. "555-0100" has seven and fails, and
// "1-800-555-0100" fails for its "1800" prefix. A null text counts as having no digits.
bool CMyPropertySheet::IsNetworkNumber(const char* text) {
  std::string digits;
  for (const char* p = text; p && *p && digits.size() < kNetworkDigitsMax; ++p) {
    if (*p >= '0' && *p <= '9') digits += *p;
  }
  if (digits.size() < kNetworkDigitsMin) return false;
  // Without a direct-dial number there is nothing to look for.
  const std::string direct = DirectDialDigits();
  // The empty test is needed because an empty string is found in any text, which would turn down
  // every number.
  if (!direct.empty() && digits.find(direct) != std::string::npos) return false;
  if (digits.rfind("1800", 0) == 0) return false;
  return true;
}

void CMyPropertySheet::ShowField(const char* tag, int show) {
  BasePropertyPage* active = ActiveBasePage();
  const int id = TagToControlId(tag, false);
  if (!active || id == 0) return;
  if (Window control = active->GetDlgItem(id)) control.Show(show != 0);
}

int CMyPropertySheet::SendByModem(FieldList& list) {
  return DeliverThrough(kMethodModem, list, 0, "Registration by modem");
}

int CMyPropertySheet::DeliverRegistration() {
  FieldList list;
  int result = kDelivered;
  if (!BasePropertyPage::CancelInProgress) {
    switch (SelectedMethod()) {
      case kMethodModem:
        // A copy of the field store in its order, every field traced.
        list.Merge(fieldStore_);
        if (trace_) {
          for (int i = 0; i < list.Count(); ++i)
            TraceRecord(*trace_, list.At(i).GetTag(), list.At(i));
        }
        registeredFlag = 1;
        pageMovedFlag = 0;
        BuildProductProfile();
        result = SendByModem(list);
        if (result == kNotDelivered) registeredFlag = 0;
        if (pageMovedFlag) {
          // A service command chose another page: stay on it.
          registeredFlag = 0;
          result = kNotDelivered;
        }
        break;
      case kMethodEmail:
        result = EmailRegistration(0, kTextFormFilter);
        break;
      case kMethodMailBackForm:
        result = PrintRegistrationForm(kMailBackForm, 0);
        break;
      case kMethodFaxBackForm:
        result = PrintRegistrationForm(kFaxBackForm, 0);
        break;
      default:
        result = kDelivered;
        break;
    }
  }
  SaveData();
  return result;
}

FieldList& CMyPropertySheet::GetFieldStore() {
  return fieldStore_;
}

void CMyPropertySheet::CollectActivePage(DataExchange* dx) {
  FieldList list;
  // Both flags are taken afresh before the walk, since CollectControls reads them from the sheet
  // and not from the page.
  cancelledFlag = BasePropertyPage::CancelInProgress;
  BasePropertyPage* page = ActiveBasePage();
  buttonCaptionFlag = page ? page->GetButtonsReportCaption() : 0;
  Window pageWindow = page ? page->GetWindow() : (dx ? dx->GetDialog().GetWindow() : Window());
  CollectControls(pageWindow, &list, 0, dx);
  // The merges wait until the local list is complete, so a collection ended by the required check
  // changes neither store. savedList_ follows, because FillActivePage reads from it.
  fieldStore_.Merge(list);
  savedList_.Merge(fieldStore_);
}

void CMyPropertySheet::FillActivePage(DataExchange* dx) {
  SetControlsFromList(savedList_, dx);
}

// The first page and the one at noBackIndex_ get no Back, and there only the page's own flag turns
// Next into Finish. Elsewhere the last page and finishIndex_ do so too: of five pages, index 2
// shows Back and Next, index 4 Back and Finish. An index of -1 matches no page.
void CMyPropertySheet::UpdateWizardButtons() {
  const int a = GetActiveIndex();
  const int n = GetPageCount();
  BasePropertyPage* page = ActiveBasePage();
  const bool finishHere = page && page->GetFinishHere();
  unsigned flags;
  if (a != 0 && a != noBackIndex_) {
    flags = velko::ui::PSWIZB_BACK;
    flags |= (a == n - 1 || a == finishIndex_ || finishHere) ? velko::ui::PSWIZB_FINISH
                                                             : velko::ui::PSWIZB_NEXT;
  } else {
    flags = finishHere ? velko::ui::PSWIZB_FINISH : velko::ui::PSWIZB_NEXT;
  }
  if (Window help = GetDlgItem(kHelpButtonId)) help.Enable(false);
  SetWizardButtons(flags);
}

int CMyPropertySheet::FinishRegistration() {
  return DeliverRegistration();
}

int CMyPropertySheet::PageCancelled() {
  SaveData();
  cancelledFlag = 1;
  // DeliverRegistration withdraws registeredFlag when a command has moved the page. Cancelling
  // after such a move sets it again.
  if (pageMovedFlag) registeredFlag = 1;
  return 1;
}

bool CMyPropertySheet::LookupFieldRule(int controlId, FieldRule& rule) {
  FieldTag tag = fieldMap_.TagOf(controlId);
  return GetRule(tag.data(), rule);
}

bool CMyPropertySheet::GetRule(const char* tag, FieldRule& rule) {
  if (!tag) return false;
  return rules_.GetRule(TagOf(tag), rule);
}

std::string CMyPropertySheet::GetEngineVersion() {
  return ProductProfile::GetEngineVersion();
}

std::string CMyPropertySheet::GetBuildVersion() {
  return ProductProfile().GetBuildVersion();
}

void CMyPropertySheet::SetPreselectedMethod(int code) {
  preselectedMethod_ = code;
}

int CMyPropertySheet::ConfirmCancelRegistration() {
  return wizard::ConfirmCancelRegistration(profileList_.GetValue("PROD").Text(),
                                           profileList_.GetValue("PRNM").Text(), this);
}

void CMyPropertySheet::LoadFieldMap() {
  for (int id : kFieldMapStrings) {
    // A missing string resource is skipped and leaves the map with what the other one holds.
    if (auto text = velko::res::String(id)) fieldMap_.Load(*text);
  }
}

void CMyPropertySheet::LoadFieldRules() {
  if (auto text = velko::res::String(kFieldRulesString)) rules_.Load(*text);
}

void CMyPropertySheet::BuildProductProfile() {
  ProductProfile().BuildProductProfile(fieldStore_, profileList_, productInfo_, productInfoFields_);
}

void CMyPropertySheet::LoadSavedData() {
  SavedDataFile file;
  file.Load();  // an unreadable file loads as empty
  // Merged into savedList_ alone: saved values fill the pages, but they enter fieldStore_ only
  // when a page is collected.
  savedList_.Merge(file.GetMainList());
}

void CMyPropertySheet::SaveData() {
  SavedDataFile file;
  file.CopyIntoMain(savedList_);
  // A failed save keeps the old file and never stops the wizard; standard
  // error says so.
  if (!file.Save()) {
    std::fprintf(stderr, "The data file \"%s\" could not be saved; it keeps what it held.\n",
                 file.Path().c_str());
  }
}

int CMyPropertySheet::PrintRegistrationForm(int kind, int /*ignored*/) {
  // Without a print view (the print channel) nothing prints and nothing is
  // said; the wizard stays open.
  RegistrationChannel* printer =
      Channel(kind == kMailBackForm ? kMethodMailBackForm : kMethodFaxBackForm);
  if (printer == nullptr) return kNotDelivered;
  FieldList list;
  list.Merge(productInfoFields_);
  list.Merge(fieldStore_);
  return printer->Deliver(*this, list, kind);
}

int CMyPropertySheet::EmailRegistration(int /*ignored*/, int filter) {
  return DeliverThrough(kMethodEmail, fieldStore_, filter, "Registration by e-mail");
}

// The sheet keeps the bare pointer and does not delete it, so the channel must outlive its use
// here. Null removes a channel, and a method out of range is ignored.
void CMyPropertySheet::SetChannel(int method, RegistrationChannel* channel) {
  if (method >= 0 && method < kMethodCount) channels_[static_cast<size_t>(method)] = channel;
}

RegistrationChannel* CMyPropertySheet::Channel(int method) const {
  if (method < 0 || method >= kMethodCount) return nullptr;
  return channels_[static_cast<size_t>(method)];
}

int CMyPropertySheet::DeliverThrough(int method, const FieldList& fields, int option,
                                     const char* what) {
  if (RegistrationChannel* channel = Channel(method))
    return channel->Deliver(*this, fields, option);
  velko::ui::MessageBox(GetWindow(),
                        velko::res::TrFilled("%s is not available.", velko::res::Tr(what)),
                        velko::ui::MB_OK | velko::ui::MB_ICONINFORMATION);
  return kNotDelivered;
}

void CMyPropertySheet::ClearDontKeepFields() {
  for (int i = 0; i < savedList_.Count(); ++i) {
    const FieldRecord& record = savedList_.At(i);
    FieldRule rule;
    if (GetRule(record.GetTag(), rule) && (rule.flags & RuleDontKeep)) {
      // The value is emptied and the record stays, so the count and the indices of this loop
      // remain valid.
      savedList_.Set(record.GetTag(), nullptr, 0);  // keeps its place
    }
  }
}

int CMyPropertySheet::SelectedMethod() const {
  auto* methodPage = dynamic_cast<RegPropPage*>(ownedMethodPage_.get());
  return methodPage ? methodPage->m_method : -1;
}

// Null when no page is active or the active one is of another kind, so callers must test the
// result.
BasePropertyPage* CMyPropertySheet::ActiveBasePage() const {
  return dynamic_cast<BasePropertyPage*>(GetActivePage());
}

// Puts the page in the first free slot, which then owns it. When every slot is taken, the page is
// deleted on return without having been added.
void CMyPropertySheet::AddOwnedPage(std::unique_ptr<BasePropertyPage> page) {
  for (auto& slot : ownedPages_) {
    if (!slot) {
      // Comes before the move, after which `page` would be null.
      AddPage(page.get());
      slot = std::move(page);
      return;
    }
  }
}

// SelectedMethod and the preselection work only if this page is a RegPropPage; with another kind
// the method reads as -1.
void CMyPropertySheet::SetMethodPage(std::unique_ptr<BasePropertyPage> page) {
  AddPage(page.get());
  ownedMethodPage_ = std::move(page);
}

// Takes over the packet. CommonInit has by then built the profile without it, so the packet first
// counts at the next BuildProductProfile, while the identity fields are used by
// PrintRegistrationForm directly.
void CMyPropertySheet::SetProductInfo(std::unique_ptr<PacketBuffer> packet, FieldList identity) {
  productInfo_ = std::move(packet);
  productInfoFields_ = std::move(identity);
}

}  // namespace velko::wizard
