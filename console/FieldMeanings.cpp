#include "console/FieldMeanings.h"

#include <string_view>

namespace velko::console {
namespace {

struct Meaning {
  std::string_view tag;
  const char* meaning;
};

// The labels of the wizard's pages and the records it adds itself.
constexpr Meaning kMeanings[] = {
    {"TYPE", "Record type (Register or Order)"},
    {"MFGR", "Maker's code"},
    {"PROD", "Product code"},
    {"VERS", "Product version"},
    {"VRST", "Second version"},
    {"PRNM", "Product name"},
    {"BlVr", "Wizard's build"},
    {"FNAM", "First name"},
    {"LNAM", "Last name"},
    {"COMP", "Company"},
    {"TITL", "Title"},
    {"ADD1", "Address 1"},
    {"ADD2", "Address 2"},
    {"CITY", "City"},
    {"STAT", "Province/State"},
    {"ZIPC", "ZIP"},
    {"CTRY", "Country"},
    {"EMAL", "E-mail"},
    {"PHON", "Phone"},
    {"FAXX", "Fax"},
    {"SRNU", "Serial number"},
    {"PCOD", "Priority code"},
    {"OEMM", "Edition made for"},
    {"POPR", "Where they buy software"},
    {"CEXP", "Computer experience"},
    {"OSY1", "Uses DOS/Windows 3.1"},
    {"OSY2", "Uses Windows 95"},
    {"OSY3", "Uses Windows 98"},
    {"OSY4", "Uses Windows NT"},
    {"OSY5", "Uses OS/2"},
    {"OSY6", "Uses Linux"},
    {"OSYO", "Other operating system"},
    {"BUSI", "Organization"},
    {"NPCS", "PCs in the organization"},
    {"SND1", "Licensing information: corporate"},
    {"SND2", "Licensing information: government"},
    {"SND3", "Licensing information: education"},
    {"SND4", "Licensing information: integrator"},
    {"MAGS", "Favorite computer magazine"},
    {"CMNT", "Comments and feature requests"},
    {"NEMA", "May be contacted about offers"},
    {"CmDv", "Modem port"},
    {"dlpr", "Dialling prefix"},
    {"mFNM", "Maker's name"},
};

}  // namespace

std::string FieldMeaning(const std::string& tag) {
  for (const Meaning& m : kMeanings) {
    if (m.tag == tag) return m.meaning;
  }
  return {};
}

}  // namespace velko::console
