// The product this build of the kit registers: Stonewarden Special Edition
// by Lumbervale. Everything here is the product's own; the engine around it
// (the company key "Ravencroft", the reminder store "Tallyburn", the data
// file "Wrenhollow.dat", the engine version, the messages that name no
// product) is the same for every product built on the kit.
//
// A maker shipping another product replaces the values below and the
// deployment settings file. Product.cpp checks at build time what the
// formats require of them (four-character codes, four-digit versions) and that
// the order window's text quotes the priority code.
//
// Plain data, no Qt: the settings, the byte formats, the windows, Pricenote
// and the tools all take their product values from here.
#pragma once

#include <cstdint>
#include <string_view>

namespace velko::product {

// --- Identity: the product information packet, in its order -------------

inline constexpr char kMakerCode[] = "NDRW";                           // MFGR, four characters
inline constexpr char kProductCode[] = "KVRA";                         // PROD, four characters
inline constexpr char kProductVersion[] = "0305";                      // VERS, four digits
inline constexpr char kSecondVersion[] = "0100";                       // VRST, four digits
inline constexpr char kProductName[] = "Stonewarden Special Edition";  // PRNM
inline constexpr char kBuildVersion[] = "W80612";                      // BlVr, this wizard's build
inline constexpr char kMakerName[] = "Lumbervale";                     // mFNM

// --- Offer fields: set into the field store, they travel with the answers -

inline constexpr char kPriorityCode[] = "PRKD771";  // PCOD
inline constexpr char kPartnerName[] = "Oxbrin";    // OEMM, for whom this edition is made

// --- What makes two registrations one --------------------------------------
// The service links a registration to an earlier one (a retry, or the same
// buyer by modem and by mail) when the records under these tags are equal
// in both: the product, its serial number and the buyer's contact. Survey
// answers may differ between copies.

inline constexpr const char* kProductSerialTags[] = {"MFGR", "PROD", "VERS", "VRST", "SRNU"};
inline constexpr const char* kContactTags[] = {"FNAM", "LNAM", "COMP", "TITL", "ADD1",
                                               "ADD2", "CITY", "STAT", "ZIPC", "CTRY",
                                               "EMAL", "PHON", "FAXX"};

// --- The reminder that Cancel in the intro dialog offers -----------------

inline constexpr char kIntroReminderCode[] = "TRMZ";  // four characters
inline constexpr char kIntroReminderName[] = "Nightlamp";
// Two weeks; 0 offers no reminder (Cancel then keeps the intro dialog open).
inline constexpr std::int32_t kIntroReminderMinutes = 20160;

// --- Built-in defaults of the deployment settings ------------------------
// What a setting takes when the settings file does not give it: the maker's
// numbers and addresses. Secrets (the network user identity, password and
// scrambling key) never have one; the settings layer refuses to build with
// a default for them or for a name it does not know.

struct SettingDefault {
  std::string_view name;
  std::string_view value;
};

inline constexpr SettingDefault kSettingDefaults[] = {
    {"TollFreeNumber", "1-800-555-0142"},
    {"DirectDialNumber", "1-503-555-0199"},
    {"DefaultDialNumber", "555-0199"},
    {"RegistrationEmailAddress", "register@lumbervale.example"},
    {"RegistrationPostalAddress",
     "Lumbervale Product Registration\nPO Box 4410\nPortland, OR 97208-4410"},
    {"RegistrationFaxNumbers", "1-800-555-0177\n1-503-555-0178"},
    {"RegistrationWebAddress", "https://register.lumbervale.example/stonewarden"},
    {"OrderWebAddress", "https://www.lumbervale.example/order"},
    {"OrderTelephoneNumber", "1-800-555-0163"},
    {"NetworkServiceAddress", "311050300199"},
};

// --- Texts the windows show that name the product or its maker -----------

// The intro dialog (242).
inline constexpr char kIntroCaption[] =
    "Lumbervale Stonewarden Special Edition Online Registration";
inline constexpr char kIntroInvitation[] =
    "Register your copy of Stonewarden Special Edition today. In return, you will receive "
    "Lumbervale's preferred customer pricing and the latest product and company information.";
inline constexpr char kIntroLaterHint[] =
    "If you are unable to register now, you may register later by selecting Register from the "
    "Start Menu, Programs, Lumbervale Stonewarden folder.";

// "Registration Complete" (145).
inline constexpr char kThanksText[] =
    "Thank you for registering your copy of Stonewarden Special Edition!";
// "Registration Saved" (146), after a registration saved to a file for the
// buyer to mail: it has not reached the maker yet.
inline constexpr char kSavedText[] =
    "Thank you! Your registration of Stonewarden Special Edition is saved, but it has not been "
    "sent yet.";

// The web registration's wait dialog (243), while the browser starts.
inline constexpr char kWebWaitText[] =
    "Please wait while your web browser launches the Stonewarden Special Edition registration "
    "web page.";

// Captions of the question pages: contact information (104) and the two
// pages of additional information (105, 106).
inline constexpr char kContactPageCaption[] =
    "Lumbervale Stonewarden Special Edition Contact Information";
inline constexpr char kInterestsPageCaption[] =
    "Lumbervale Stonewarden Special Edition Additional Information";
inline constexpr char kOffersPageCaption[] =
    "Lumbervale Stonewarden Special Edition Additional Information";

// Entries of the list "Where do you typically purchase software?" (105),
// in list order; the maker names its own store among them.
inline constexpr const char* kPurchasePlaces[] = {
    "Retail",         "Catalog",    "Internet Store (other than Lumbervale)",
    "Lumbervale",     "User Group", "Corporate Reseller",
    "VAR/Consultant", "Other"};

// Entries of the method page's list of where the buyer calls from (LOCA),
// in list order.
inline constexpr const char* kCallLocations[] = {"USA/Canada Toll Free Registration",
                                                 "Outside USA/Canada Toll Call"};

// The question of the cancel choices (2100).
inline constexpr char kCancelQuestion[] =
    "Are you sure you want to cancel the registration process?  By registering now you will "
    "receive Lumbervale's preferred customer pricing and the latest product and company "
    "information. ";

// Pricenote: the application's title, the window's caption and the first
// paragraph, which quotes the priority code.
inline constexpr char kOrderAppTitle[] = "Lumbervale Order Info";
inline constexpr char kOrderCaption[] = "Lumbervale Order Information";
inline constexpr char kOrderPricingText[] =
    "As a preferred customer, you will receive special pricing on Lumbervale  products.  Use "
    "priority code PRKD771  when ordering. ";

}  // namespace velko::product
