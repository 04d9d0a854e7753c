#include "service/export/RegistrationExport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

#include "formats/FieldMap.h"
#include "formats/FieldRecord.h"
#include "formats/ProductProfile.h"
#include "resources/Resources.h"

using namespace velko::formats;

namespace velko::service {

std::string HexText(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

ProductColumns ColumnsOfThisProduct() {
  ProductColumns columns;
  StonewardenProfile profile;
  FieldList identity, offers;
  profile.SetIdentityFields(identity);
  profile.SetOfferFields(offers);
  for (int i = 0; i < identity.Count(); ++i)
    columns.product.emplace_back(identity.At(i).GetTag(), 4);
  FieldMap map;
  for (int id : kFieldMapStringIds) {
    if (auto text = velko::res::String(id)) map.Load(*text);
  }
  auto entries = map.Entries();
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::set<std::string> seen;
  auto add = [&](const std::string& tag) {
    if (tag.empty() || tag[0] == '_' || tag == TagText(kNoTag)) return;
    if (seen.insert(tag).second) columns.fields.push_back(tag);
  };
  for (const auto& entry : entries) add(TagText(entry.second));
  for (int i = 0; i < offers.Count(); ++i) add(std::string(offers.At(i).GetTag(), 4));
  return columns;
}

bool RunsAsFormula(std::string_view text) {
  const std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  const std::string_view rest = text.substr(i);
  for (std::string_view wide : {"\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"}) {
    if (rest.substr(0, wide.size()) == wide) return true;  // = + - @ of full width
  }
  switch (rest.front()) {
    case '=':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    case '+': {
      const std::string_view number = rest.substr(1);
      return number.find_first_not_of("0123456789 -") != std::string_view::npos ||
             number.find_first_of("0123456789") == std::string_view::npos;
    }
    default:
      return false;
  }
}


// --- JSON ------------------------------------------------------------------

// A JSON string of the shown bytes. An invisible or direction-changing
// character goes in as its \u escape: a JSON reader gets it exactly, and
// the text itself cannot reorder a terminal.
std::string JsonText(const std::string& bytes) {
  std::string out = "\"";
  const std::string shown = ShowBytes(bytes, Hidden::kKept);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const char ch = shown[i];
    const auto c = static_cast<unsigned char>(ch);
    uint32_t cp = 0;
    if (const std::size_t n = HiddenAt(shown, i, &cp); n > 0) {
      char escaped[16];
      if (cp < 0x10000) {
        std::snprintf(escaped, sizeof escaped, "\\u%04x", cp);
      } else {
        cp -= 0x10000;
        std::snprintf(escaped, sizeof escaped, "\\u%04x\\u%04x", 0xD800 + (cp >> 10),
                      0xDC00 + (cp & 0x3FF));
      }
      out += escaped;
      i += n - 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

namespace {

std::string JsonRecords(const std::vector<StoredRecord>& records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    out += (i ? ", " : "") + std::string("{\"tag\": ") + JsonText(records[i].tag) +
           ", \"value\": " + JsonText(records[i].value) + "}";
  }
  return out + "]";
}

}  // namespace

// One element of the JSON array, after the first when `first` is not set.
void JsonElement(const Registration& r, bool first, std::ostream& out) {
  out << (first ? "\n " : ",\n ") << "{\"id\": " << r.id
      << ", \"received_utc\": " << JsonText(r.receivedUtc) << ", \"peer\": " << JsonText(r.peer)
      << ", \"record_type\": " << JsonText(r.recordType)
      << ", \"manufacturer\": " << JsonText(r.manufacturer) << ", \"product\": " << JsonText(r.product)
      << ", \"outcome\": " << JsonText(r.outcome) << ", \"reply_script\": " << JsonText(r.replyScript)
      << ", \"reply_hex\": \"" << HexText(r.reply) << "\""
      << ", \"channel\": " << JsonText(r.channel) << ", \"sender\": " << JsonText(r.sender)
      << ", \"message_id\": " << JsonText(r.messageId) << ", \"duplicate_of\": "
      << (r.duplicateOf ? std::to_string(r.duplicateOf) : std::string("null"))
      << ", \"unconfirmed\": " << JsonText(r.unconfirmed)
      << ", \"record_type_records\": " << JsonRecords(r.typeRecords)
      << ", \"product_records\": " << JsonRecords(r.productRecords)
      << ", \"fields\": " << JsonRecords(r.fields) << "}";
}

}  // namespace velko::service
