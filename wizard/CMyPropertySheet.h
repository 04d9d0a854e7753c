// The registration wizard: a wizard sheet that owns the pages and all the
// registration data (field store, saved list, field map and rules, product
// profile) and decides which of Back, Next and Finish are offered, what
// Finish does for each method and what a cancel leaves behind.
//
// Pages hold no data. On every page change the sheet collects the page's
// bound controls into the field store and the saved list (with the
// required-field check when moving forward) and refills the next page from
// the saved list. A control is bound to a field by the field map (strings
// 2023, 2024); the field rules (string 2025) give limits and marks.
//
// Construction runs CommonInit: map, rules, product profile, saved data,
// then the not-kept fields are emptied. A product build derives a sheet
// that adds its pages and its profile (ProductPropertySheet).
//
// Results follow the kit's rule: 1 for success, 0 for failure or "stay";
// the delivering operations give kDelivered or kNotDelivered
// (wizard/RegistrationChannel.h).
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/FieldMap.h"
#include "formats/FieldRecord.h"
#include "platform/ui/Wizard.h"
#include "wizard/RegistrationChannel.h"

namespace velko::formats {
class OutputSink;
class PacketBuffer;
}  // namespace velko::formats

namespace velko::wizard {

class BasePropertyPage;

// Method codes shared by the intro dialog, the sheet and the method page.
inline constexpr int kMethodModem = 0;
inline constexpr int kMethodEmail = 1;
inline constexpr int kMethodMailBackForm = 2;
inline constexpr int kMethodFaxBackForm = 3;
inline constexpr int kMethodWeb = 4;

inline constexpr int kMethodCount = 5;

// Print form kinds.
inline constexpr int kFaxBackForm = 0;
inline constexpr int kMailBackForm = 1;

// The pages the sheet owns. A base of the sheet, so they outlive the
// layer's sheet part, which takes their windows down first.
struct SheetPageSlots {
  static constexpr int kPageSlots = 10;
  SheetPageSlots();
  ~SheetPageSlots();  // the method page, then the page slots
  SheetPageSlots(const SheetPageSlots&) = delete;
  SheetPageSlots& operator=(const SheetPageSlots&) = delete;
  std::unique_ptr<BasePropertyPage> ownedMethodPage_;
  std::array<std::unique_ptr<BasePropertyPage>, kPageSlots> ownedPages_;
};

class CMyPropertySheet : private SheetPageSlots, public velko::ui::WizardSheet {
 public:
  static constexpr int32_t kFirstDynamicId = 2901;
  // The message of a required field left empty.
  static constexpr const char* kRequiredFieldMessage = "The selected field must be filled in";

  CMyPropertySheet();
  ~CMyPropertySheet() override;

  // --- Overrides of the layer's sheet ---------------------------------------
  // Hands the preselected method to the method page, hides the Help button.
  bool OnInitDialog() override;

  // --- Operations of the wizard, in the order of the kit ----------------------
  // Construction-time initialisation (flags, map, rules, profile, saved data).
  virtual void CommonInit();
  // Stores the direction of the last move (1 Next, 0 Back); returns the
  // previous value.
  virtual int RecordDirection(int forward);
  // Walks `first` and its later siblings (then the children of `first`),
  // setting one record per bound control into `list` when given (the value
  // cut to 255 bytes on a character boundary; a repeated tag keeps its
  // first place and takes the later value). With `dx`, a required field
  // left empty while moving forward shows the message and fails the
  // exchange on that control (throws through dx).
  virtual void CollectControls(velko::ui::Window first, velko::formats::FieldList* list,
                               int ignored, velko::ui::DataExchange* dx);
  // The value of the button group starting at `first`: the captions of its
  // checked buttons joined by '+', at most 255 bytes. Returns the group's
  // last button.
  virtual velko::ui::Window ReadButtonGroup(velko::ui::Window first, std::string& out);
  // Shows `value` in the tag's control on the exchange's page (the active
  // page when `dx` is null). Nothing happens for a null value, an unbound
  // tag or a page without that control.
  virtual void SetControlValue(const char* tag, const velko::formats::FieldValue* value,
                               int ignored, velko::ui::DataExchange* dx);
  // The window text of the tag's control on the active page; false (and
  // `out` empty) when there is none.
  virtual bool GetControlText(const char* tag, std::string& out);
  // The id bound to the tag in map order, 0 when none; with `allocate` a new
  // tag is bound to the next dynamic id.
  virtual int TagToControlId(const char* tag, bool allocate);
  // Collects the active page when `dx` saves, fills the exchange's page
  // otherwise. Returns 1.
  virtual int ExchangePageData(velko::ui::DataExchange& dx);
  // SetControlValue for each record of `list`, in list order.
  virtual void SetControlsFromList(const velko::formats::FieldList& list,
                                   velko::ui::DataExchange* dx);
  // Unchecks the group starting at `first`, then checks, for each '+'
  // separated item of `text`, the group's first button with that caption.
  virtual void SetButtonGroup(velko::ui::Window first, const std::string& text);
  // The modem session with the fields of `list`, through the modem
  // channel; kDelivered when the service's reply came (its commands have
  // acted on the active page by then).
  virtual int SendByModem(velko::formats::FieldList& list);
  // What Finish does: delivers by the method page's method and saves the
  // data file. kNotDelivered keeps the wizard open on its page.
  virtual int DeliverRegistration();
  virtual velko::formats::FieldList& GetFieldStore();
  // Collects the active page into the field store and the saved list.
  virtual void CollectActivePage(velko::ui::DataExchange* dx);
  // Fills the exchange's page from the saved list.
  virtual void FillActivePage(velko::ui::DataExchange* dx);
  // Offers Back/Next/Finish for the active page.
  virtual void UpdateWizardButtons();
  // DeliverRegistration's result.
  virtual int FinishRegistration();
  // Takes note of a confirmed cancel (saves the data file). Returns 1.
  virtual int PageCancelled();
  // The rule of the field bound to `controlId`; false when unbound or
  // without a rule.
  virtual bool LookupFieldRule(int controlId, velko::formats::FieldRule& rule);
  virtual bool GetRule(const char* tag, velko::formats::FieldRule& rule);
  virtual std::string GetBuildVersion();
  virtual void SetPreselectedMethod(int code);
  // The cancel-registration choices: 1 lets the wizard close, 0 stays.
  virtual int ConfirmCancelRegistration();
  virtual void LoadFieldMap();
  virtual void LoadFieldRules();
  // Identity fields into a fresh product information packet (the base
  // sheet's neutral defaults).
  virtual void BuildProductProfile();
  // Merges the data file's main list into the saved list.
  virtual void LoadSavedData();
  // Writes the saved list as the data file's main list.
  virtual void SaveData();
  // Prints the fax-back (0) or mail-back (1) form through the print
  // channel, with the product profile's records and then the field store;
  // kDelivered when printed, kNotDelivered without a print channel.
  virtual int PrintRegistrationForm(int kind, int ignored);
  // The e-mail channel; kDelivered when the message or file went out.
  virtual int EmailRegistration(int ignored, int filter);
  // Executes one command record of the service's reply (converted by
  // NextCommand) on the active page. Unknown commands, commands whose tag
  // has no control there and commands without an action do nothing.
  virtual void ExecutePageCommand(const unsigned char* record);
  // The text command (TCMD): "SetFinish" marks the active page as the
  // finishing page; "MakeItAnOrder" followed by a caption (or nothing, for
  // "Order") sets the Finish text. Blanks at both ends are ignored; case
  // matters; any other text does nothing.
  virtual void ExecuteTextCommand(const char* text);
  // True when `text` is an international network access number: at least
  // 8 of its first 40 digits, not containing the service's direct-dial
  // number and not beginning with 1800.
  virtual bool IsNetworkNumber(const char* text);
  // Shows (without activating) or hides the tag's control on the active page.
  virtual void ShowField(const char* tag, int show);
  // Empties the saved value of every field whose rule has RuleDontKeep.
  virtual void ClearDontKeepFields();

  // The engine version "W80521".
  static std::string GetEngineVersion();

  // --- State that the pages, the channels and the start-up code read ---------
  velko::formats::FieldList& SavedList() { return savedList_; }
  velko::formats::FieldList& ProfileList() { return profileList_; }
  velko::formats::FieldMap& GetFieldMap() { return fieldMap_; }
  const velko::formats::FieldRules& GetFieldRules() const { return rules_; }
  // The product information packet, or nullptr.
  velko::formats::PacketBuffer* ProductInfoPacket() { return productInfo_.get(); }
  // The identity fields that packet holds (empty without one).
  const velko::formats::FieldList& ProductInfoFields() const { return productInfoFields_; }
  // The method page (owned), or nullptr; its window class is RegPropPage.
  BasePropertyPage* MethodPage() const { return ownedMethodPage_.get(); }
  // The method the method page holds, -1 without one.
  int SelectedMethod() const;
  BasePropertyPage* ActiveBasePage() const;

  // The id the next control a service command adds gets (from 2901).
  int32_t& NextDynamicId() { return nextDynamicId_; }
  // The ten-digit direct-dial number IsNetworkNumber looks for: the last
  // ten digits of the setting DirectDialNumber (all of them when it has
  // fewer), without its country code.
  static std::string DirectDialDigits();
  int16_t FinishIndex() const { return finishIndex_; }
  int16_t NoBackIndex() const { return noBackIndex_; }
  int PreselectedMethod() const { return preselectedMethod_; }

  int32_t cancelledFlag = 0;         // a page took part in a cancel
  int32_t registeredFlag = 0;        // the registration reached the service
  int32_t buttonCaptionFlag = 0;     // copied from the page at each collection
  int32_t forwardFlag = 0;           // 1 after Next, 0 after Back
  int32_t pageMovedFlag = 0;         // a service command changed the page
  int32_t registrationSentFlag = 0;  // the next session sends "Order"
  int32_t networkCallFlag = 0;       // the modem session called a network number

  // The channel that delivers by `method` (not owned; it must outlive the
  // sheet's use of it); nullptr removes it.
  void SetChannel(int method, RegistrationChannel* channel);
  RegistrationChannel* Channel(int method) const;

  // The trace output of the modem path (the application's); may be null.
  void SetTraceOutput(velko::formats::OutputSink* trace) { trace_ = trace; }
  velko::formats::OutputSink* TraceOutput() const { return trace_; }

 protected:
  // Puts `page` into the first free page slot and adds it to the sheet.
  void AddOwnedPage(std::unique_ptr<BasePropertyPage> page);
  // Makes `page` the method page and adds it to the sheet.
  void SetMethodPage(std::unique_ptr<BasePropertyPage> page);
  void SetFinishIndex(int16_t index) { finishIndex_ = index; }
  void SetNoBackIndex(int16_t index) { noBackIndex_ = index; }
  // Keeps a new product information packet and the identity fields it holds.
  void SetProductInfo(std::unique_ptr<velko::formats::PacketBuffer> packet,
                      velko::formats::FieldList identity);

  // Hands the delivery to the method's channel, or says the method is not
  // available (`what`: "Registration by modem") and returns kNotDelivered.
  int DeliverThrough(int method, const velko::formats::FieldList& fields, int option,
                     const char* what);

 private:
  velko::formats::FieldMap fieldMap_;
  std::unique_ptr<velko::formats::PacketBuffer> productInfo_;
  velko::formats::FieldList productInfoFields_;
  velko::formats::FieldList fieldStore_;
  velko::formats::FieldList savedList_;
  velko::formats::FieldList profileList_;
  int16_t finishIndex_ = -1;
  int16_t noBackIndex_ = -1;
  int32_t nextDynamicId_ = kFirstDynamicId;
  int32_t preselectedMethod_ = -1;
  velko::formats::FieldRules rules_;
  velko::formats::OutputSink* trace_ = nullptr;
  std::array<RegistrationChannel*, kMethodCount> channels_{};
};

}  // namespace velko::wizard
