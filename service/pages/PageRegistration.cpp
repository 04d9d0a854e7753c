#include "service/pages/PageRegistration.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <string_view>

#include "formats/FieldRecord.h"
#include "formats/PacketBuffer.h"
#include "service/Intake.h"

namespace velko::service::pages {
namespace {

using velko::formats::PacketBuffer;

constexpr const char* kIdentityTags[] = {"MFGR", "PROD", "VERS", "VRST",
                                         "PRNM", "RgVr", "BlVr", "mFNM"};

bool IsIdentityTag(std::string_view tag) {
  return std::any_of(std::begin(kIdentityTags), std::end(kIdentityTags),
                     [&](const char* t) { return tag == t; });
}

// The packet a caller would send with these rows. A tag that is not four
// bytes is written as it is, so that the strict reading refuses it.
PacketBuffer Packet(const std::vector<const PageValue*>& rows) {
  PacketBuffer packet(PacketBuffer::kData);
  for (const PageValue* v : rows) {
    packet.Append(v->tag.data(), static_cast<int>(v->tag.size()));
    packet.AppendByte(':');
    // A value longer than a record holds goes out whole, to be refused.
    packet.Append(v->value.data(), static_cast<int>(v->value.size()));
    packet.AppendByte(0);
  }
  static const char kEnd[] = {'Z', 'Z', 'Z', 'Z', ':', ':', 0, 0};
  packet.Append(kEnd, 8);
  packet.FinishPacket();
  return packet;
}

}  // namespace

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool PageRegistration(const std::vector<PageValue>& values, const std::string& channel,
                      const std::string& source, const std::string& receivedUtc,
                      Registration* out, std::string* why) {
  PageValue type;
  type.tag = "TYPE";
  type.value = "Register";
  std::vector<const PageValue*> product, fields;
  for (const PageValue& v : values) {
    if (v.tag == "TYPE") {
      type.value = v.value;
    } else if (IsIdentityTag(v.tag)) {
      // The maker's code opens the product information.
      product.insert(v.tag == "MFGR" ? product.begin() : product.end(), &v);
    } else {
      fields.push_back(&v);
    }
  }
  if (product.empty() || product.front()->tag != "MFGR") {
    *why = "the page names no maker (MFGR)";
    return false;
  }
  Intake intake;
  std::string reason;
  const char* parts[] = {"the record type", "the product information", "the fields"};
  const std::vector<const PageValue*> packets[] = {{&type}, product, fields};
  for (int i = 0; i < 3; ++i) {
    if (!intake.Take(Packet(packets[i]), &reason)) {
      *why = std::string("the page breaks the rules of a registration in ") + parts[i] + ": " +
             reason;
      return false;
    }
  }
  if (!intake.Complete()) {
    *why = "the page's rows are no whole registration";
    return false;
  }
  *out = intake.Taken();
  if (out->manufacturer.empty() || out->product.empty()) {
    *why = "the page names no product (MFGR and PROD)";
    return false;
  }
  out->channel = channel;
  out->peer = source;
  out->receivedUtc = receivedUtc;
  return true;
}

int64_t ReviewPage(RegistrationStore* store, int64_t id, const std::string& reviewer,
                   const std::vector<PageCorrection>& corrections, Added* added,
                   std::string* why) {
  if (reviewer.empty()) {
    *why = "a review names its reviewer";
    return 0;
  }
  StoredPage page;
  bool found = false;
  if (!store->GetPage(id, &page, &found, why)) return 0;
  if (!found) {
    *why = "there is no page " + std::to_string(id);
    return 0;
  }
  if (page.review != kPageNeedsReview) {
    *why = "page " + std::to_string(id) + " is not under review (" + page.review + ")";
    return 0;
  }
  std::vector<PageValue> values = page.values;
  for (const PageCorrection& c : corrections) {
    if (c.row >= values.size()) {
      *why = "page " + std::to_string(id) + " has no row " + std::to_string(c.row);
      return 0;
    }
    PageValue& v = values[c.row];
    if (!v.corrected) v.readValue = v.value;
    v.value = c.value;
    v.corrected = v.value != v.readValue;
    // What a person confirmed is certain.
    v.certain = true;
    v.doubt.clear();
  }
  const std::string now = UtcNow();
  Registration registration;
  if (!PageRegistration(values, page.channel, page.source, now, &registration, why)) return 0;
  registration.outcome = kOutcomeReviewedBy + reviewer;
  return store->CloseReview(id, reviewer, now, values, registration, added, why);
}

}  // namespace velko::service::pages
