// The dialog templates of the wizard's pages, as the pages are built from
// them: the three question pages (104 contact information, 105 and 106
// additional information) with their combo-box lists, and the two
// registration-method pages (107, the one the wizard uses, and 108 with the
// access-number menus).
//
// The field of each control is the one the field map gives its id; the
// templates only carry ids, texts, styles and positions. The country list
// of the contact page is resource data ("text/COUNTRIES.txt").
#pragma once

#include "platform/ui/DialogTemplate.h"

#include <string>
#include <vector>

namespace velko::wizard {

inline constexpr int kContactPageId = 104;
inline constexpr int kInterestsPageId = 105;
inline constexpr int kOffersPageId = 106;
inline constexpr int kMethodPageId = 107;
inline constexpr int kMethodPageMenusId = 108;

// Controls of the contact page (104), with the field the map binds them to.
inline constexpr int kFirstNameEdit = 1000;  // FNAM
inline constexpr int kLastNameEdit = 1119;   // LNAM
inline constexpr int kCompanyEdit = 1008;    // COMP
inline constexpr int kTitleEdit = 1014;      // TITL
inline constexpr int kAddress1Edit = 1003;   // ADD1
inline constexpr int kAddress2Edit = 1002;   // ADD2
inline constexpr int kCityEdit = 1004;       // CITY
inline constexpr int kStateEdit = 1005;      // STAT
inline constexpr int kZipEdit = 1006;        // ZIPC
inline constexpr int kCountryList = 1007;    // CTRY
inline constexpr int kEmailEdit = 1013;      // EMAL
inline constexpr int kPhoneEdit = 1015;      // PHON
inline constexpr int kFaxEdit = 1020;        // FAXX

// Controls of the first page of additional information (105).
inline constexpr int kPurchaseList = 1159;      // POPR
inline constexpr int kExperienceList = 1181;    // CEXP
inline constexpr int kOsDosWinCheck = 1148;     // OSY1
inline constexpr int kOsWindows95Check = 1149;  // OSY2
inline constexpr int kOsWindows98Check = 1150;  // OSY3
inline constexpr int kOsWindowsNtCheck = 1151;  // OSY4
inline constexpr int kOsOs2Check = 1152;        // OSY5
inline constexpr int kOsLinuxCheck = 1153;      // OSY6
inline constexpr int kOsOtherEdit = 1140;       // OSYO
inline constexpr int kOrganizationList = 1309;  // BUSI
inline constexpr int kPcCountList = 1183;       // NPCS

// Controls of the second page of additional information (106).
inline constexpr int kCorporateCheck = 1213;    // SND1
inline constexpr int kGovernmentCheck = 1214;   // SND2
inline constexpr int kEducationCheck = 1215;    // SND3
inline constexpr int kIntegratorCheck = 1216;   // SND4
inline constexpr int kMagazineList = 1145;      // MAGS, editable
inline constexpr int kCommentsEdit = 1182;      // CMNT
inline constexpr int kContactYesButton = 1125;  // NEMA, first of the group
// "No" carries the PC-count list's id; it is collected with the group only.
inline constexpr int kContactNoButton = 1183;

// Controls of the registration-method pages (107 and 108; the country,
// city and number menus only on 108).
inline constexpr int kModemButton = 2001;
inline constexpr int kEmailButton = 2002;
inline constexpr int kMailBackButton = 2003;
inline constexpr int kFaxBackButton = 2004;
inline constexpr int kLocationList = 2005;
inline constexpr int kModemFrame = 2006;
inline constexpr int kNumberEdit = 2007;
inline constexpr int kPortList = 2008;
inline constexpr int kNumberFrame = 2009;
inline constexpr int kPrefixEdit = 2026;
inline constexpr int kCountryMenu = 2032;
inline constexpr int kCityMenu = 2033;
inline constexpr int kNumberMenu = 2034;

// The template with `id` (104, 105 or 106); nullptr for any other id.
const velko::ui::DialogTemplate* QuestionPageTemplate(int id);

// Puts the three templates into the window layer's template registry, so
// pages can be built on their ids. Safe to call often.
void RegisterQuestionPageTemplates();

// The template with `id` (107 or 108); nullptr for any other id.
const velko::ui::DialogTemplate* MethodPageTemplate(int id);

// Registers the two method page templates (once; later calls do nothing).
void RegisterMethodPageTemplates();

// The entries of the country list of the contact page, in list order (211
// as shipped): the lines of the resource "text/COUNTRIES.txt". Empty when
// the program carries no such resource.
const std::vector<std::string>& CountryList();

}  // namespace velko::wizard
