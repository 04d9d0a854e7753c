// Registrations as buyers fill them in, from a seeded generator, for the
// paper benchmark and tests: every field the wizard's pages collect (the
// contact page, the two question pages, the method page's location), with
// names and places in UTF-8 (accented Latin letters), values as long as the
// field rules let them be, optional fields left empty and now and then a
// required one too. The same seed gives the same registration.
//
// Plain C++ on the byte formats.
#pragma once

#include <cstdint>

#include "formats/FieldRecord.h"

namespace velko::papersim {

// The field store's values of registration `seed` (the product profile is
// not among them: the sheet adds it when it prints).
formats::FieldList MakeRegistration(uint64_t seed);

}  // namespace velko::papersim
