/*
 * Builds the dialog templates of three wizard pages in code and hands them out by page id. Small
 * helpers turn a text, an id and a rectangle into a control with fitting styles, Page supplies the
 * empty frame, and one function for each page joins the two. The finished templates and the
 * country list are function-local statics, built on first use, shared by later callers and not
 * changed afterwards. QuestionPageTemplate looks a page up, and RegisterQuestionPageTemplates
 * passes the same objects on to the dialog layer. No call order is needed, since whichever
 * function runs first builds what it depends on.
 */
#include "wizard/PageTemplates.h"

#include "platform/ui/Dialog.h"
#include "product/Product.h"

namespace velko::wizard {

using namespace velko::ui;

namespace {

// The helpers below add their own bits to this base. Without WS_VISIBLE a control would be created
// hidden and stay so until something showed it.
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

// Labels share the id IDC_STATIC, so one of them cannot be picked out by id at run time; a label
// that must change needs an id of its own. It has no WS_TABSTOP, which keeps the keyboard focus
// moving between input controls only.
ControlTemplate Text(std::string text, int x, int y, int cx, int cy) {
  return {"Static", std::move(text), IDC_STATIC, x, y, cx, cy, kChild | SS_LEFT, 0, {}};
}

// Starts empty. ES_AUTOHSCROLL lets the text scroll once it is wider than the box; without it,
// typing would stop at the right edge, which matters for the narrow fields of 84 units and less.
// The box stays single-line, as ES_MULTILINE is not set.
ControlTemplate Edit(int id, int x, int y, int cx, int cy) {
  return {"Edit", "", id, x, y, cx, cy, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, {}};
}

// A list the user can pick from but not type into (CBS_DROPDOWNLIST). As usual in Windows dialog
// templates, `cy` covers the opened list as well as the closed box, so callers pass heights such
// as 74 or 113 where the row itself takes about 12. A height of 12 here would leave no room for
// the entries. `items` is taken by value and moved into the template, which then owns its strings.
ControlTemplate DropList(int id, int x, int y, int cx, int cy, std::vector<std::string> items) {
  return {
      "ComboBox",      "", id, x, y, cx, cy, kChild | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0,
      std::move(items)};
}

// Differs from DropList in CBS_DROPDOWN alone: the user may also type a text that is not among the
// items. Code reading such a control must therefore expect free text and not just a list index.
ControlTemplate EditableList(int id, int x, int y, int cx, int cy, std::vector<std::string> items) {
  return {"ComboBox",      "", id, x, y, cx, cy, kChild | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWN, 0,
          std::move(items)};
}

// BS_AUTOCHECKBOX makes the box toggle itself on a click, so no command handler is needed to flip
// it. Boxes are independent of each other and carry no initial check.
ControlTemplate CheckBox(int id, std::string text, int x, int y, int cx, int cy) {
  return {"Button", std::move(text), id, x, y, cx, cy, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0,
          {}};
}

// `firstOfGroup` must be true for the first button of a set and false for the ones that follow
// directly. Choosing one automatically clears the others of its group, so a wrong flag would
// either split the set or join it to an earlier one.
ControlTemplate Radio(int id, std::string text, int x, int y, int cx, int cy, bool firstOfGroup) {
  // WS_GROUP opens a group that runs until the next control with that style. WS_TABSTOP goes with
  // it so that Tab enters the set at one place and the arrow keys move inside it.
  uint32_t style = kChild | BS_AUTORADIOBUTTON | (firstOfGroup ? WS_GROUP | WS_TABSTOP : 0);
  return {"Button", std::move(text), id, x, y, cx, cy, style, 0, {}};
}

// The frame the three pages share: same size, same style, no controls yet. The page functions
// place their controls by absolute coordinates inside 370 by 180, so changing the size here means
// checking all three layouts.
DialogTemplate Page(int id, std::string caption) {
  DialogTemplate t;
  t.id = id;
  t.caption = std::move(caption);
  t.cx = 370;
  t.cy = 180;
  // Plain WS_CHILD and not kChild: the page is a child window but is not visible by its own style,
  // so showing it is left to whoever hosts it.
  t.style = WS_CHILD | WS_CAPTION;
  return t;
}

// Labels are a little wider than the classic layout of these pages, and the
// asterisk labels start a little further left, so that their texts fit the
// desktop's sans font, which runs wider than the old dialog font.
const char kIntro[] =
    "Please complete the following questions. Asterisks indicate a required field.";

// The name and address page. An asterisk is nothing but label text: the template carries no mark
// that a field is required, so a change to what is required has to be made in the label and in the
// checking code alike. CountryList returns a reference, and passing it to DropList copies the
// entries into this template.
DialogTemplate ContactPage() {
  DialogTemplate t = Page(kContactPageId, product::kContactPageCaption);
  // Two columns of label and field, in rows 14 units apart from y 24 to y 122. Left fields start
  // at x 136 and right ones at 282; 282 + 84 = 366 leaves 4 units to the page edge. Labels with an
  // asterisk start 5 units before plain ones but end before the field: 90 + 45 and 95 + 40 both
  // give 135. The address fields span both columns, 136 + 230 = 366. The order of the entries is
  // also the Tab order, so a new field belongs at its reading position and not at the end.
  t.controls = {
      Text("BMP_REG256", 1, 16, 79, 158),
      Text(kIntro, 93, 11, 270, 8),
      Text("* First Name", 90, 24, 45, 12),
      Edit(kFirstNameEdit, 136, 24, 84, 12),
      Text("* Last Name", 224, 24, 56, 12),
      Edit(kLastNameEdit, 282, 24, 84, 12),
      Text("Company", 95, 38, 40, 12),
      Edit(kCompanyEdit, 136, 38, 84, 12),
      Text("Title", 229, 38, 49, 12),
      Edit(kTitleEdit, 282, 38, 84, 12),
      Text("* Address 1", 90, 52, 45, 12),
      Edit(kAddress1Edit, 136, 52, 230, 12),
      Text("Address 2", 95, 66, 40, 12),
      Edit(kAddress2Edit, 136, 66, 230, 12),
      Text("* City", 90, 80, 45, 12),
      Edit(kCityEdit, 136, 80, 84, 12),
      Text("* Province/State", 224, 80, 54, 12),
      Edit(kStateEdit, 282, 80, 84, 12),
      Text("* ZIP", 90, 94, 45, 12),
      Edit(kZipEdit, 136, 94, 84, 12),
      Text("* Country", 224, 94, 54, 12),
      DropList(kCountryList, 282, 94, 84, 74, CountryList()),
      Text("E-Mail", 95, 108, 40, 12),
      Edit(kEmailEdit, 136, 108, 84, 12),
      Text("* Phone", 90, 122, 45, 12),
      Edit(kPhoneEdit, 136, 122, 84, 12),
      Text("Fax", 229, 122, 49, 12),
      Edit(kFaxEdit, 282, 122, 84, 12),
  };
  return t;
}

// The page about the user's computer and organization. The purchase places come from the product's
// own array, and std::begin and std::end make the list follow its length, while the other choices
// are fixed here. Where an answer is kept as a list index, reordering the choices changes its
// meaning.
DialogTemplate InterestsPage() {
  DialogTemplate t = Page(kInterestsPageId, product::kInterestsPageCaption);
  // The first question's label reaches x 254 and its list starts at 224, so the list sits one row
  // lower, at y 56; on the label's row they would overlap by 30 units. The system check boxes
  // start beside their question at y 90 and wrap to y 104, with gaps of 4 or 5 units between them
  // there. Several can be ticked at once, and the "Other:" field has no box of its own. That field
  // is taller than its label and starts 2 units higher, so both are centred on y 108.
  t.controls = {
      Text("BMP_REG256", 6, 11, 79, 158),
      Text(kIntro, 93, 11, 270, 8),
      Text("Where do you typically purchase software?", 93, 40, 161, 12),
      DropList(kPurchaseList, 224, 56, 142, 113,
               std::vector<std::string>(std::begin(product::kPurchasePlaces),
                                        std::end(product::kPurchasePlaces))),
      Text("How do you categorize your computer experience?", 93, 72, 180, 12),
      DropList(kExperienceList, 276, 72, 90, 113,
               {"Beginner/Novice", "Intermediate", "Advanced", "Professional"}),
      Text("What operating system do you use?", 93, 88, 144, 12),
      CheckBox(kOsDosWinCheck, "DOS/Win", 253, 90, 47, 10),
      CheckBox(kOsWindows95Check, "Windows95", 314, 90, 53, 10),
      CheckBox(kOsWindows98Check, "Windows 98", 95, 104, 53, 10),
      CheckBox(kOsWindowsNtCheck, "Windows NT", 153, 104, 57, 10),
      CheckBox(kOsOs2Check, "OS/2", 215, 104, 33, 10),
      CheckBox(kOsLinuxCheck, "Linux", 253, 104, 32, 10),
      Text("Other:", 289, 104, 24, 8),
      Edit(kOsOtherEdit, 314, 102, 50, 12),
      Text("How would you describe your oganization?", 93, 120, 161, 12),
      DropList(kOrganizationList, 276, 120, 90, 98,
               {"Business", "Home User", "Academic", "Consultant", "Reseller", "VAR/Integrator",
                "Government", "Computer Mfg.", "Other"}),
      Text("How  many PCs do you have in your organization?", 93, 136, 180, 12),
      DropList(kPcCountList, 276, 136, 90, 104,
               {"1-24", "25-49", "50-99", "100-499", "500-999", "1000-4999", "5000 or more"}),
  };
  return t;
}

// The page about licensing, magazines and contact. The magazine list is the one EditableList here,
// because its last entry, "Other (fill in)", asks the user to type a name; a DropList would make
// that impossible.
DialogTemplate OffersPage() {
  DialogTemplate t = Page(kOffersPageId, product::kOffersPageCaption);
  // The four licensing boxes share row y 40 and nearly fill it: the last one ends at 302 + 63 =
  // 365 of 370, so a longer text or a fifth box needs a second row. The comments field is one line
  // high and scrolls sideways. "Yes" opens the radio group and "No" continues it, so they must
  // stay adjacent and in this order. They are the last controls, which ends the group; anything
  // added after them should start a new one with WS_GROUP. Neither is checked by the template, so
  // an unanswered question is possible unless other code picks one.
  t.controls = {
      Text("BMP_REG256", 6, 11, 79, 158),
      Text(kIntro, 93, 11, 270, 8),
      Text("Please send me information on licensing options for:", 93, 24, 200, 11),
      CheckBox(kCorporateCheck, "Corporate", 116, 40, 51, 10),
      CheckBox(kGovernmentCheck, "Government", 175, 40, 60, 10),
      CheckBox(kEducationCheck, "Education", 242, 40, 52, 10),
      CheckBox(kIntegratorCheck, "VAR/Integrator", 302, 40, 63, 10),
      Text("Which is your favorite computer magazine?", 93, 56, 147, 12),
      EditableList(kMagazineList, 242, 56, 90, 57,
                   {"PC Magazine", "PC World", "Windows", "Windows Sources", "PC Computing", "Boot",
                    "Windows NT", "BYTE", "PC Gamer", "Home PC", "Other (fill in)"}),
      Text("Please add any comments or new feature requests.", 93, 74, 200, 12),
      Edit(kCommentsEdit, 116, 88, 215, 12),
      Text("Do you wish to be contacted regarding this or other special product offers?", 93, 105,
           270, 12),
      Radio(kContactYesButton, "Yes", 116, 118, 28, 10, true),
      Radio(kContactNoButton, "No", 152, 118, 25, 10, false),
  };
  return t;
}

}  // namespace

// Returns a reference to one shared list that lives until the program ends, so callers may keep
// the reference but cannot change the entries. USA is index 0, CANADA 1 and AFGHANISTAN 2.
// Inserting a name shifts the index of all later ones, which matters to any code that stores a
// position instead of the text.
const std::vector<std::string>& CountryList() {
  // The order is only roughly alphabetical: the first two entries are pulled to the front, RUSSIA
  // stands after UGANDA, and BOSNIA-HERTZAGOVINA follows YEMEN ARAB REP. A lookup must therefore
  // scan the list and not use a binary search. Names are in upper case and at most 20 characters
  // long, some of them shortened to that, such as "GREAT BRITAIN-ENGLAN"; a comparison with a full
  // or mixed-case country name will not match.
  static const std::vector<std::string> countries = {"USA",
                                                     "CANADA",
                                                     "AFGHANISTAN",
                                                     "ALBANIA",
                                                     "ALGERIA",
                                                     "ANDORRA",
                                                     "ANGOLA",
                                                     "ARGENTINA",
                                                     "ASCENSION ISLANDS",
                                                     "AUSTRALIA",
                                                     "AUSTRIA",
                                                     "AZORES",
                                                     "BAHAMAS",
                                                     "BAHRAIN",
                                                     "BANGLADESH",
                                                     "BARBADOS",
                                                     "BELGIUM",
                                                     "BELIZE",
                                                     "BENIN",
                                                     "BERMUDA",
                                                     "BHUTAN",
                                                     "BOLIVIA",
                                                     "BORNEO",
                                                     "BOTSWANA",
                                                     "BRAZIL",
                                                     "BRITISH ISLES",
                                                     "BRUNEI",
                                                     "BULGARIA",
                                                     "BURMA",
                                                     "BURUNDI",
                                                     "CAMBODIA",
                                                     "CAMEROON",
                                                     "CANARY ISLANDS",
                                                     "CAPE VERE ISLANDS",
                                                     "CAROLINE ISLANDS",
                                                     "CAYMAN ISLAND",
                                                     "CENTRAL AFRICAN REP",
                                                     "CHAD",
                                                     "CHANNEL ISLANDS",
                                                     "CHILE",
                                                     "CHINA",
                                                     "COLOMBIA",
                                                     "COMOROS ISLANDS",
                                                     "CONGO",
                                                     "CORSICA",
                                                     "COSTA RICA",
                                                     "CUBA",
                                                     "CYPRUS",
                                                     "CZECHOSLOVAKIA",
                                                     "DENMARK",
                                                     "DJIBOUTI",
                                                     "DOMINICA",
                                                     "DOMINICAN REPUBLIC",
                                                     "EAST TIMOR",
                                                     "ECUADOR",
                                                     "EGYPT",
                                                     "EL SALVADOR",
                                                     "EQUATORIAL GUINEA",
                                                     "ESTONIA",
                                                     "ETHIOPIA",
                                                     "FAEROE ISLANDS",
                                                     "FALKLAND ISLANDS",
                                                     "FIJI",
                                                     "FINLAND",
                                                     "FRANCE",
                                                     "FRENCH GUIANA",
                                                     "FRENCH POLYNESIA",
                                                     "GABON",
                                                     "GAMBIA",
                                                     "GERMANY",
                                                     "GERMAN FED REP",
                                                     "GHANA",
                                                     "GIBRALTAR",
                                                     "GREAT BRITAIN-ENGLAN",
                                                     "GREECE",
                                                     "GREENLAND",
                                                     "GRENADA",
                                                     "GUADELOUPE",
                                                     "GUAM",
                                                     "GUATEMALA",
                                                     "GUINEA",
                                                     "GUINEA-BISSAU",
                                                     "GUYANA",
                                                     "HAITI",
                                                     "HONDURAS",
                                                     "HONG KONG",
                                                     "HUNGARY",
                                                     "ICELAND",
                                                     "INDIA",
                                                     "INDONESIA",
                                                     "IRAN",
                                                     "IRAQ",
                                                     "IRELAND",
                                                     "ISRAEL",
                                                     "ITALY",
                                                     "IVORY COAST",
                                                     "JAMAICA",
                                                     "JAPAN",
                                                     "JORDAN",
                                                     "KAMPUCHEA",
                                                     "KENYA",
                                                     "KIRIBATI",
                                                     "KOREA",
                                                     "KUWAIT",
                                                     "LAOS",
                                                     "LATVIA",
                                                     "LEBANON",
                                                     "LEEWARD ISLANDS",
                                                     "LESOTHO",
                                                     "LIBERIA",
                                                     "LIBYA",
                                                     "LIECHTENSTEIN",
                                                     "LITHUANIA",
                                                     "LUXEMBOURG",
                                                     "MACAO",
                                                     "MADAGASCAR",
                                                     "MADEIRA ISLANDS",
                                                     "MALAWI",
                                                     "MALAYSIA",
                                                     "MALDIVES",
                                                     "MALI",
                                                     "MALTA",
                                                     "MARTINIQUE",
                                                     "MAURITANIA",
                                                     "MARUITIUS",
                                                     "MEXICO",
                                                     "MONACO",
                                                     "MONGOLIA",
                                                     "MOROCCO",
                                                     "MOZAMBIQUE",
                                                     "NAMIBIA",
                                                     "NAURA",
                                                     "NEPAL",
                                                     "NETHERLANDS",
                                                     "NETHERLANDS ANTILLES",
                                                     "NEW CALEDONIA",
                                                     "NEW ZEALAND",
                                                     "NICARAGUA",
                                                     "NIGER",
                                                     "NIGERIA",
                                                     "NORTHERN IRELAND",
                                                     "NORWAY",
                                                     "OMAN",
                                                     "PAKISTAN",
                                                     "PANAMA",
                                                     "PAPUA NEW GUINEA",
                                                     "PARAGUAY",
                                                     "PERU",
                                                     "PHILIPPINES",
                                                     "PITCAIHN ISLANDS",
                                                     "POLAND",
                                                     "PORTUGAL",
                                                     "QATAR",
                                                     "REP OF KOREA",
                                                     "REUNION ISLAND",
                                                     "RHODESIA",
                                                     "ROMANIA",
                                                     "RWANDA",
                                                     "SAINT HELENA",
                                                     "SAINT LUCIA",
                                                     "ST PIERRE & MIQUELON",
                                                     "SANTA CRUZ ISLANDS",
                                                     "SAO TOME & PRINCIPE",
                                                     "SAUDI ARABIA",
                                                     "SCOTLAND",
                                                     "SENEGAL",
                                                     "SEYCHELLES",
                                                     "SIERRA LEONE",
                                                     "SINGAPORE",
                                                     "SOLOMON ISLANDS",
                                                     "SOMALIA NORTHERN REG",
                                                     "SOMALIA SOUTHERN REG",
                                                     "SOUTH AFRICA",
                                                     "SPAIN",
                                                     "SRI LANKA",
                                                     "ST VINCENT & GRENADI",
                                                     "SUDAN",
                                                     "SURINAME",
                                                     "SWAZILAND",
                                                     "SWEDEN",
                                                     "SWITZERLAND",
                                                     "SYRIA",
                                                     "TAIWAN",
                                                     "TANZANIA",
                                                     "THAILAND",
                                                     "TOGO",
                                                     "TONGA",
                                                     "TRINIDAD & TOBAGO",
                                                     "TRISTAN DE CUNHA",
                                                     "TUNISIA",
                                                     "TURKEY",
                                                     "TURKS & CAICOS ISLND",
                                                     "TUVALU",
                                                     "UGANDA",
                                                     "RUSSIA",
                                                     "UNITED ARAB EMIRATES",
                                                     "UPPER VOLTA",
                                                     "URUGUAY",
                                                     "VANUATU",
                                                     "VATICAN CITY",
                                                     "VENEZUELA",
                                                     "VIETNAM",
                                                     "VIRGIN ISLANDS",
                                                     "WALES",
                                                     "WESTERN SAMOA",
                                                     "YEMEN",
                                                     "YEMEN ARAB REP",
                                                     "BOSNIA-HERTZAGOVINA",
                                                     "ZAIRE",
                                                     "ZAMBIA",
                                                     "ZIMBABWE"};
  return countries;
}

// Returns a pointer to a shared template that stays valid until the program ends; the caller must
// not delete it. It works whether or not the templates have been registered.
const DialogTemplate* QuestionPageTemplate(int id) {
  // All three are built on the first call, whatever `id` is, even one that ends in the default
  // case. Later calls only run the switch. The language guarantees that concurrent first calls
  // build them once.
  static const DialogTemplate contact = ContactPage();
  static const DialogTemplate interests = InterestsPage();
  static const DialogTemplate offers = OffersPage();
  switch (id) {
    case kContactPageId:
      return &contact;
    case kInterestsPageId:
      return &interests;
    case kOffersPageId:
      return &offers;
    default:
      // An id of any other page is not an error here, but the caller has to test for null before
      // using the result.
      return nullptr;
  }
}

// May be called any number of times: the registration runs as the initializer of a static, so only
// the first completed call has an effect. Should it throw, the static stays uninitialized and the
// next call starts again with the contact page.
void RegisterQuestionPageTemplates() {
  static const bool registered = [] {
    // A new question page needs its id here and a case in QuestionPageTemplate.
    for (int id : {kContactPageId, kInterestsPageId, kOffersPageId}) {
      // The result is dereferenced without a test, which holds because these three ids have a case
      // in the switch; an id without one would dereference null. The templates are statics, so the
      // reference passed on does not dangle after this call.
      RegisterTemplate(*QuestionPageTemplate(id));
    }
    // The value itself is not used; it only gives the static something to be initialized with.
    return true;
  }();
  (void)registered;
}

}  // namespace velko::wizard
