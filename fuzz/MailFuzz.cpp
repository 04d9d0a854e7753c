// Mail as the intake takes it: the fuzz input is read as a whole message
// (GMime's parsing, the field block, the records by the strict rules),
// and then fed as the client's side of an LMTP conversation cut into
// pieces at its first byte's count, each message it delivers read again.
// What a message gives must keep to the rules of a record run, and every
// reply of the server must be a whole reply line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "service/mail/Lmtp.h"
#include "service/mail/MailRegistration.h"

namespace {

using velko::service::StoredRecord;

void CheckReading(std::string_view message) {
  const auto reading = velko::service::mail::ReadRegistrationMail(message);
  if (!reading.registration) {
    if (reading.why.empty()) std::abort();  // a refusal always says why
    return;
  }
  std::set<std::string> tags;
  for (const auto* records : {&reading.taken.productRecords, &reading.taken.fields}) {
    for (const StoredRecord& r : *records) {
      if (r.tag.size() != 4 || r.value.size() > 255) std::abort();
      if (r.value.find('\0') != std::string::npos) std::abort();
      for (char c : r.tag) {
        if (c < 0x20 || c > 0x7E) std::abort();
      }
      if (!tags.insert(r.tag).second) std::abort();
    }
  }
  if (reading.taken.manufacturer.empty() || reading.taken.product.empty()) std::abort();
  if (reading.taken.channel != "e-mail") std::abort();
}

// Every reply: three digits, a blank or a dash, text, CR LF.
void CheckReplies(const std::string& out) {
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find("\r\n", start);
    if (end == std::string::npos || end - start < 4) std::abort();
    for (std::size_t i = start; i < start + 3; ++i) {
      if (out[i] < '0' || out[i] > '9') std::abort();
    }
    if (out[start + 3] != ' ' && out[start + 3] != '-') std::abort();
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckReading(input);
  using velko::service::mail::LmtpConversation;
  using velko::service::mail::LmtpReply;
  LmtpConversation lmtp("fuzz", [](const velko::service::mail::LmtpEnvelope& envelope,
                                   std::string_view message, bool) {
    if (envelope.recipients.empty()) std::abort();  // DATA only after a recipient
    CheckReading(message);
    return LmtpReply{250, "2.0.0", "taken"};
  });
  const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
  std::string out;
  for (std::size_t at = 0; at < size && !lmtp.Over(); at += piece) {
    lmtp.Feed(input.substr(at, piece), &out);
    CheckReplies(out);
  }
  return 0;
}
