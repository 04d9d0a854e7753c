// A fax-back or mail-back page's values as a registration, and the review
// of a page that waits for a person.
//
// A page's rows become the packets a caller would have sent (the record
// type, the product information, the fields) and are taken by the same
// Intake as a call's, so a page breaks the same rules a packet would (a
// tag of four printable characters, a value of at most 255 bytes, no tag
// twice) and is refused for them. The product's identity rows (MFGR, PROD,
// VERS, VRST, PRNM, RgVr, BlVr, mFNM), MFGR first, are the product
// information; a TYPE row gives the record type ("Register" when the page
// has none); every other row is a field. A registration must name its
// product (MFGR and PROD).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/store/RegistrationStore.h"

namespace velko::service::pages {

// The outcome a paper registration is stored with: read for certain, or
// reviewed by the person named after it.
inline constexpr const char* kOutcomeReadForCertain = "read for certain";
inline constexpr const char* kOutcomeReviewedBy = "reviewed by ";

// The registration of the page's values (channel, peer and time as given).
// False with the reason when the values break the rules.
bool PageRegistration(const std::vector<PageValue>& values, const std::string& channel,
                      const std::string& source, const std::string& receivedUtc,
                      Registration* out, std::string* why);

// The time now as the store writes it, "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcNow();

// A person's review of page `id`: the corrections applied (a row named
// twice takes the last), the page's registration made from what the page
// then shows and stored, the page marked reviewed by `reviewer` (not empty)
// with the rows the person changed keeping what the reader had read.
// Returns the registration's id, or 0 with the reason: no such page, a page
// not under review, a row that is not on the page, values that break the
// rules of a registration, a store that failed. Nothing changes then.
int64_t ReviewPage(RegistrationStore* store, int64_t id, const std::string& reviewer,
                   const std::vector<PageCorrection>& corrections, Added* added, std::string* why);

}  // namespace velko::service::pages
