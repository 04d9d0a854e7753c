#include "service/export/RegistrationExport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>

#include <QString>
#include <nlohmann/json.hpp>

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

namespace {

using Json = nlohmann::ordered_json;

std::string Shown(const std::string& bytes) {
  return ShowBytes(bytes, Hidden::kKept);
}

Json JsonRecords(const std::vector<StoredRecord>& records) {
  Json list = Json::array();
  for (const StoredRecord& r : records)
    list.push_back({{"tag", Shown(r.tag)}, {"value", Shown(r.value)}});
  return list;
}

// nlohmann-json's text with each invisible or direction-changing character
// as its \u escape: a JSON reader gets it exactly, and the text itself
// cannot reorder a terminal.
std::string HiddenEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = 0;
    if (const std::size_t n = HiddenAt(text, i, &cp); n > 0) {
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
    } else {
      out += text[i];
    }
  }
  return out;
}

// Shown text is valid UTF-8; were a byte not, it would become U+FFFD
// rather than stop the export.
std::string Dumped(const Json& json) {
  return HiddenEscaped(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

std::string JsonText(const std::string& bytes) {
  return Dumped(Json(Shown(bytes)));
}

void JsonElement(const Registration& r, bool first, std::ostream& out) {
  const Json element = {{"id", r.id},
                        {"received_utc", Shown(r.receivedUtc)},
                        {"peer", Shown(r.peer)},
                        {"record_type", Shown(r.recordType)},
                        {"manufacturer", Shown(r.manufacturer)},
                        {"product", Shown(r.product)},
                        {"outcome", Shown(r.outcome)},
                        {"reply_script", Shown(r.replyScript)},
                        {"reply_hex", HexText(r.reply)},
                        {"channel", Shown(r.channel)},
                        {"sender", Shown(r.sender)},
                        {"message_id", Shown(r.messageId)},
                        {"duplicate_of", r.duplicateOf ? Json(r.duplicateOf) : Json(nullptr)},
                        {"unconfirmed", Shown(r.unconfirmed)},
                        {"record_type_records", JsonRecords(r.typeRecords)},
                        {"product_records", JsonRecords(r.productRecords)},
                        {"fields", JsonRecords(r.fields)}};
  out << (first ? "\n " : ",\n ") << Dumped(element);
}

// --- Which registrations ------------------------------------------------------

bool ReadFilterTime(const std::string& text, bool endOfDay, std::string* out) {
  auto digits = [](const std::string& t, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) {
      if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
    }
    return true;
  };
  auto day = [&](const std::string& t) {
    return digits(t, 0, 4) && t[4] == '-' && digits(t, 5, 2) && t[7] == '-' && digits(t, 8, 2);
  };
  if (text.size() == 10) {
    if (!day(text)) return false;
    *out = text + (endOfDay ? "T23:59:59Z" : "T00:00:00Z");
    return true;
  }
  std::string t = text;
  if (t.size() == 19) t += 'Z';
  if (t.size() != 20 || !day(t) || !(t[10] == 'T' || t[10] == ' ') || !digits(t, 11, 2) ||
      t[13] != ':' || !digits(t, 14, 2) || t[16] != ':' || !digits(t, 17, 2) || t[19] != 'Z') {
    return false;
  }
  t[10] = 'T';
  *out = t;
  return true;
}

bool RegistrationFilter::Keeps(const Registration& r) const {
  if (!since.empty() && r.receivedUtc < since) return false;
  if (!until.empty() && r.receivedUtc > until) return false;
  if (!product.empty() && r.product != product) return false;
  if (!type.empty() && r.recordType != type) return false;
  if (!channel.empty() && r.channel != channel) return false;
  return true;
}

bool RegistrationFilter::KeepsPage(const StoredPage& p) const {
  if (!product.empty() || !type.empty()) return false;
  if (!since.empty() && p.receivedUtc < since) return false;
  if (!until.empty() && p.receivedUtc > until) return false;
  return channel.empty() || p.channel == channel;
}

// --- The list -------------------------------------------------------------

namespace {

std::string LastValue(const std::vector<StoredRecord>& records, const std::string& tag) {
  std::string value;
  for (const StoredRecord& r : records) {
    if (r.tag == tag) value = r.value;
  }
  return value;
}

std::string Name(const Registration& r) {
  std::string first = LastValue(r.fields, "FNAM"), last = LastValue(r.fields, "LNAM");
  if (first.empty()) return last;
  return last.empty() ? first : first + " " + last;
}

std::string Or(const std::string& text, const char* instead) {
  return text.empty() ? instead : text;
}

// Where a registration came from: the caller's address or line, the
// mail's sender, or the page's file.
std::string From(const Registration& r) {
  if (r.channel == kChannelFax || r.channel == kChannelMail)
    return ShowBytes(r.channel) + " page " + ShowBytes(r.peer);
  if (r.channel != kChannelEmail) return ShowBytes(r.peer);
  return "e-mail from " + Or(ShowBytes(r.sender), "no sender");
}

// The names the product gives its fields (resource text/FIELDNAMES.txt,
// "TAG Name" a line), for the list's column titles.
std::map<std::string, std::string> FieldNames() {
  std::map<std::string, std::string> names;
  const auto text = velko::res::Load(QStringLiteral("text/FIELDNAMES.txt"));
  if (!text) return names;
  const std::string all = text->toStdString();
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    if (line.size() > 5 && line[4] == ' ') names[line.substr(0, 4)] = line.substr(5);
    start = end + 1;
  }
  return names;
}

// "First Name (FNAM)": the field map's tag with the product's name for it.
std::string ColumnTitle(const std::map<std::string, std::string>& names, const std::string& tag) {
  const auto named = names.find(tag);
  return named == names.end() ? tag : named->second + " (" + tag + ")";
}

}  // namespace

ListWriter::ListWriter(std::ostream& out, std::vector<std::string> fields)
    : out_(out), fields_(std::move(fields)) {}

void ListWriter::Header() {
  const auto names = FieldNames();
  // The name column holds the two fields of the name.
  out_ << "ID  RECEIVED (UTC)  FROM  TYPE  PRODUCT  " << ColumnTitle(names, "FNAM") << " "
       << ColumnTitle(names, "LNAM");
  for (const std::string& tag : fields_) out_ << "  " << ShowBytes(ColumnTitle(names, tag));
  out_ << "  OUTCOME  LINK\n";
}

void ListWriter::Row(const Registration& r) {
  out_ << r.id << "  " << r.receivedUtc << "  " << From(r) << "  "
       << Or(ShowBytes(r.recordType), "-") << "  " << Or(ShowBytes(r.product), "-") << "  "
       << Or(ShowBytes(Name(r)), "-");
  for (const std::string& tag : fields_)
    out_ << "  " << Or(ShowBytes(LastValue(r.fields, tag)), "-");
  out_ << "  " << ShowBytes(r.outcome);
  // A copy of an earlier registration says which: it is not counted.
  if (r.duplicateOf) out_ << "  copy of " << r.duplicateOf;
  // The review mark, last.
  if (!r.unconfirmed.empty()) out_ << "  UNCONFIRMED: " << ShowBytes(r.unconfirmed);
  out_ << "\n";
}

}  // namespace velko::service
