#include "tools/paper-sim/Registrations.h"

#include <random>
#include <string>
#include <vector>

using namespace velko::formats;

namespace velko::papersim {
namespace {

const std::vector<std::string> kFirstNames = {
    "Ann",     "José",   "Zoë",      "Björn",   "Łukasz", "François", "Søren",  "Ångström",
    "Mária",   "Jürgen", "Núria",    "Chloé",   "Renée",  "Ólafur",   "Dvořák", "Grażyna",
    "Miguel",  "Ines",   "Mohammed", "Wei",     "Olga",   "Siobhán",  "Ætheln", "Kristóf",
    "Élodie",  "Çağrı",  "Matthias", "Anne-Sophie", "Jean-Luc", "Oksana", "Piotr", "Tomás"};
const std::vector<std::string> kLastNames = {
    "Smith",      "Müller",     "Nuñez",     "García",    "O'Neill",  "Kowalczyk", "Øverland",
    "Lefèvre",    "Schäfer",    "Hernández", "Dąbrowski", "Jørgensen", "Björklund", "Ferreira",
    "Van der Berg", "MacDonald", "Żółkiewski", "Novák",   "Thorsdóttir", "Brontë",  "Çelik",
    "Fitzgerald-Smythe", "Weiß", "Lindqvist", "Rodríguez", "Paszkiewicz", "Dupont", "Kim"};
const std::vector<std::string> kCompanies = {
    "Smith & Co",       "Bäckerei Weiß GmbH",     "Møller Consulting ApS",
    "Lumen Systems",    "Société Générale d'Art", "Northwind Traders Ltd",
    "Kraków Software",  "Fabrique Électrique SA", "Acme Widgets Inc."};
const std::vector<std::string> kTitles = {"Owner", "Manager", "Directeur général", "CTO",
                                          "Geschäftsführer", "Engineer", "Student", "Consultant"};
const std::vector<std::string> kStreets = {"Main Street", "Rue de l'Église", "Hauptstraße",
                                           "Calle Mayor",  "Ulica Długa",     "Elm Avenue",
                                           "Storgatan",    "Via Roma",        "Åsvägen"};
const std::vector<std::string> kCities = {"Springfield", "Zürich",    "Kraków",  "Málaga",
                                          "Göteborg",    "Montréal",  "Portland", "Lódź",
                                          "Besançon",    "Reykjavík", "Köln",     "Århus"};
const std::vector<std::string> kStates = {"IL", "OR", "Québec", "Bayern", "Małopolska", "ON", "CA",
                                          "Västra Götaland"};
const std::vector<std::string> kCountries = {"USA",     "CANADA", "AUSTRIA",   "BELGIUM",
                                             "BRAZIL",  "CHILE",  "AUSTRALIA", "BULGARIA",
                                             "BERMUDA", "ANDORRA"};
const std::vector<std::string> kDomains = {"example.org", "example.com", "mail.example.net"};
const std::vector<std::string> kPurchase = {"Retail",     "Catalog",
                                            "Internet Store (other than Lumbervale)",
                                            "Lumbervale", "User Group",
                                            "Corporate Reseller", "VAR/Consultant", "Other"};
const std::vector<std::string> kExperience = {"Beginner/Novice", "Intermediate", "Advanced",
                                              "Professional"};
const std::vector<std::string> kOrganization = {"Business",   "Home User",     "Academic",
                                                "Consultant", "Reseller",      "VAR/Integrator",
                                                "Government", "Computer Mfg.", "Other"};
const std::vector<std::string> kPcCount = {"1-24",    "25-49",     "50-99",       "100-499",
                                           "500-999", "1000-4999", "5000 or more"};
const std::vector<std::string> kMagazines = {"PC Magazine", "PC World", "Windows", "BYTE",
                                             "Home PC",     "Linux Journal", "c't"};
const std::vector<std::string> kComments = {
    "Great product!",
    "Please add an export to CSV.",
    "Works well on my machine; thanks.",
    "Could the manual be printed in larger type?",
    "Über-nützlich, danke schön für die Software!",
    "Merci beaucoup, très bien fait.",
    "Need 64-bit support & a faster start-up (v3?)"};
const std::vector<std::string> kLocations = {"USA/Canada Toll Free Registration",
                                             "Outside USA/Canada Toll Call"};

class Draw {
 public:
  explicit Draw(uint64_t seed) : engine_(seed) {}
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  const std::string& Pick(const std::vector<std::string>& list) { return list[Below(list.size())]; }
  std::string Digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + Below(10));
    return s;
  }

 private:
  std::mt19937_64 engine_;
};

// The number of characters of UTF-8 text.
size_t Characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// `text` cut to `limit` characters (an edit control's limit), at a
// character's boundary, without the blanks a cut leaves at its end (no
// paper shows them).
std::string Limit(const std::string& text, size_t limit) {
  size_t chars = 0;
  std::string cut = text;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == limit) {
      cut = text.substr(0, i);
      break;
    }
  }
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '-' || cut.back() == ',')) cut.pop_back();
  return cut;
}

// A value grown to about `limit` characters from the pieces `draw` picks.
std::string Long(Draw& draw, const std::vector<std::string>& pieces, size_t limit) {
  std::string text = draw.Pick(pieces);
  while (Characters(text) + 2 < limit) text += " " + draw.Pick(pieces);
  return Limit(text, limit);
}

std::string Ascii(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += static_cast<char>(c | 0x20);
  }
  return out.empty() ? "buyer" : out;
}

}  // namespace

FieldList MakeRegistration(uint64_t seed) {
  Draw draw(seed * 0x9E3779B97F4A7C15ull + 1);
  FieldList f;
  // One registration in six has long values everywhere, one in six leaves
  // its optional fields empty.
  const bool longValues = draw.Below(6) == 0;
  const bool sparse = !longValues && draw.Below(5) == 0;
  const auto optional = [&](const char* tag, const std::string& value) {
    const std::string kept = sparse || draw.Chance(0.2) ? std::string() : value;
    f.Set(tag, kept.c_str());
  };

  const std::string first = longValues ? Limit(draw.Pick(kFirstNames) + "-" +
                                                   draw.Pick(kFirstNames), 15)
                                       : Limit(draw.Pick(kFirstNames), 15);
  const std::string last = longValues ? Limit(draw.Pick(kLastNames) + " " +
                                                  draw.Pick(kLastNames), 15)
                                      : Limit(draw.Pick(kLastNames), 15);
  f.Set("FNAM", first.c_str());
  f.Set("LNAM", last.c_str());
  optional("COMP", longValues ? Long(draw, kCompanies, 30) : draw.Pick(kCompanies));
  optional("TITL", draw.Pick(kTitles));
  const std::string street = draw.Digits(1 + static_cast<int>(draw.Below(4))) + " " +
                             draw.Pick(kStreets);
  f.Set("ADD1", (longValues ? Limit(street + ", Building " + draw.Digits(2) + " Suite " +
                                        draw.Digits(3), 30)
                            : street)
                    .c_str());
  optional("ADD2", longValues ? Limit("c/o " + draw.Pick(kCompanies) + ", floor " +
                                          draw.Digits(2), 30)
                              : "Apt " + draw.Digits(2));
  f.Set("CITY", draw.Pick(kCities).c_str());
  f.Set("STAT", draw.Pick(kStates).c_str());
  f.Set("ZIPC", (draw.Chance(0.5) ? draw.Digits(5) : draw.Digits(5) + "-" + draw.Digits(4))
                    .c_str());
  f.Set("CTRY", draw.Pick(kCountries).c_str());
  optional("EMAL", Limit(Ascii(first) + "." + Ascii(last) + draw.Digits(2) + "@" +
                             draw.Pick(kDomains), 40));
  f.Set("PHON", ("+1 " + draw.Digits(3) + "-555-0" + draw.Digits(3)).c_str());
  optional("FAXX", "+1 " + draw.Digits(3) + "-555-0" + draw.Digits(3));
  // A required field left empty now and then: the form prints it as the
  // tag alone.
  if (draw.Chance(0.05)) f.Set("CITY", "");

  f.Set("POPR", draw.Pick(kPurchase).c_str());
  f.Set("CEXP", draw.Pick(kExperience).c_str());
  for (const char* tag : {"OSY1", "OSY2", "OSY3", "OSY4", "OSY5", "OSY6"}) {
    f.Set(tag, draw.Chance(0.3) ? "1" : "0");
  }
  optional("OSYO", draw.Chance(0.5) ? "BeOS" : "");
  f.Set("BUSI", draw.Pick(kOrganization).c_str());
  f.Set("NPCS", draw.Pick(kPcCount).c_str());

  for (const char* tag : {"SND1", "SND2", "SND3", "SND4"}) {
    f.Set(tag, draw.Chance(0.3) ? "1" : "0");
  }
  optional("MAGS", draw.Pick(kMagazines));
  optional("CMNT", longValues ? Long(draw, kComments, 45) : Limit(draw.Pick(kComments), 45));
  const int contact = static_cast<int>(draw.Below(3));
  f.Set("NEMA", contact == 0 ? "Yes" : contact == 1 ? "No" : "");

  f.Set("LOCA", draw.Pick(kLocations).c_str());
  const std::string port = "Com" + std::to_string(1 + draw.Below(4));
  f.Set("CmDv", port.c_str());
  f.Set("dlpr", draw.Chance(0.3) ? "9," : "");
  f.Set("_FBR", "1");
  return f;
}

}  // namespace velko::papersim
