// velko-tool registrations: what the registration service stored. A line
// each, one in full, or all of them as CSV or JSON for a spreadsheet; or a
// backup of an SQLite store, taken while the service runs.
// Stored bytes are shown as text only where they are plain text: other
// bytes appear as \xNN and a backslash as \\ (in every form, so a value
// always reads back the same way).
//
// A registration that came by mail shows its sender where a call shows
// its caller, and a copy of an earlier registration (counted once) the id
// of its first.
//
// Every form is written one registration at a time as the store hands
// them over, so a store of any size takes the memory of one registration.
// The CSV's columns are fixed by the product, not by what callers sent:
// the service's own, then the tags this product's wizard sends
// ("product.TAG" for the product information, "field.TAG" for the
// fields), then "other" with every other record. A cell a spreadsheet
// would run as a formula starts with an apostrophe unless --raw asks for
// the values as they are.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/FieldMap.h"
#include "formats/FieldRecord.h"
#include "formats/ProductProfile.h"
#include "platform/settings/Settings.h"
#include "resources/Resources.h"
#include "service/replies/Bytes.h"
#include "service/replies/ReplyScript.h"
#include "service/store/RegistrationStore.h"
#include "tools/velko-tool/Command.h"

namespace {

using velko::service::Registration;
using velko::service::ShowBytes;
using velko::service::StoredRecord;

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

bool ByMail(const Registration& r) {
  return r.channel == velko::service::kChannelEmail;
}

bool ByPaper(const Registration& r) {
  return r.channel == velko::service::kChannelFax || r.channel == velko::service::kChannelMail;
}

// Where a registration came from: the caller's address or line, the
// mail's sender, or the page's file.
std::string From(const Registration& r) {
  if (ByPaper(r)) return ShowBytes(r.channel) + " page " + ShowBytes(r.peer);
  if (!ByMail(r)) return ShowBytes(r.peer);
  return "e-mail from " + Or(ShowBytes(r.sender), "no sender");
}

// A page that waits for a person: it is no registration yet.
void ReviewLine(const velko::service::StoredPage& p, std::ostream& out) {
  int doubtful = 0;
  for (const velko::service::PageValue& v : p.values) doubtful += v.certain ? 0 : 1;
  out << "page " << p.id << "  " << p.receivedUtc << "  " << ShowBytes(p.channel) << " page "
      << ShowBytes(p.source) << "  " << velko::service::kPageNeedsReview << " (" << doubtful
      << " doubtful of " << p.values.size() << " values)\n";
}

// A copy of an earlier registration says which: it is not counted.
std::string Link(const Registration& r) {
  return r.duplicateOf ? "  copy of " + std::to_string(r.duplicateOf) : std::string();
}

void ListLine(const Registration& r, std::ostream& out) {
  out << r.id << "  " << r.receivedUtc << "  " << From(r) << "  "
      << Or(ShowBytes(r.recordType), "-") << "  " << Or(ShowBytes(r.product), "-") << "  "
      << Or(ShowBytes(Name(r)), "-") << "  " << ShowBytes(r.outcome) << Link(r) << "\n";
}

void KeptAsideLine(const velko::service::KeptAside& m, std::ostream& out) {
  out << m.id << "  " << m.receivedUtc << "  " << ShowBytes(m.source) << "  "
      << Or(ShowBytes(m.sender), "-") << "  " << ShowBytes(m.reason) << "\n";
}

void ShowRecords(const char* title, const std::vector<StoredRecord>& records, std::ostream& out) {
  out << title << ":" << (records.empty() ? " none\n" : "\n");
  for (const StoredRecord& r : records)
    out << "  " << ShowBytes(r.tag) << "  " << ShowBytes(r.value) << "\n";
}

void Show(const Registration& r, std::ostream& out) {
  out << "registration " << r.id << "\n"
      << "received: " << r.receivedUtc << "\n"
      << "peer: " << ShowBytes(r.peer) << "\n"
      << "record type: " << ShowBytes(r.recordType) << "\n"
      << "manufacturer: " << ShowBytes(r.manufacturer) << "\n"
      << "product: " << ShowBytes(r.product) << "\n"
      << "outcome: " << ShowBytes(r.outcome) << "\n"
      << "reply script: " << (r.replyScript.empty() ? "none" : ShowBytes(r.replyScript)) << "\n";
  if (ByPaper(r)) out << "channel: " << ShowBytes(r.channel) << "\n";
  if (ByMail(r)) {
    out << "channel: " << ShowBytes(r.channel) << "\n"
        << "sender: " << Or(ShowBytes(r.sender), "none") << "\n"
        << "message id: " << Or(ShowBytes(r.messageId), "none") << "\n";
  }
  if (r.duplicateOf)
    out << "copy of: registration " << r.duplicateOf << " (counted there, not here)\n";
  ShowRecords("record type packet", r.typeRecords, out);
  ShowRecords("product information", r.productRecords, out);
  ShowRecords("fields", r.fields, out);
  out << "reply (" << r.reply.size() << " bytes):" << (r.reply.empty() ? " empty\n" : "\n");
  const std::string text = velko::service::ScriptText(r.reply);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out << "  " << text.substr(start, end - start) << "\n";
    start = end == std::string::npos ? text.size() : end + 1;
  }
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// --- CSV -------------------------------------------------------------------

// The columns for what this product's wizard sends: the identity records
// of its product information in the order sent, then the fields its field
// map binds to controls (by control id; the '_' ones never leave the
// wizard) and its offer fields.
struct ProductColumns {
  std::vector<std::string> product, fields;
};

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

// Whether a spreadsheet would take the cell's text for a formula (or a
// DDE call): it begins, after any blanks, with = + - @ (or their
// full-width forms), a tab or a carriage return. A telephone number, "+"
// and then only digits, blanks and dashes, is data.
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

class CsvWriter {
 public:
  CsvWriter(std::ostream& out, bool raw) : out_(out), raw_(raw), columns_(ColumnsOfThisProduct()) {
    for (std::size_t i = 0; i < columns_.product.size(); ++i) productAt_[columns_.product[i]] = i;
    for (std::size_t i = 0; i < columns_.fields.size(); ++i) fieldAt_[columns_.fields[i]] = i;
  }

  void Header() {
    std::string line =
        "id,received_utc,peer,record_type,manufacturer,product,outcome,reply_script,reply_hex,"
        "channel,sender,message_id,duplicate_of";
    for (const std::string& tag : columns_.product)
      line += "," + TextCell("product." + ShowBytes(tag));
    for (const std::string& tag : columns_.fields)
      line += "," + TextCell("field." + ShowBytes(tag));
    out_ << line << ",other\r\n";
  }

  void Row(const Registration& r) {
    std::string line = std::to_string(r.id);
    for (const std::string* bytes : {&r.receivedUtc, &r.peer, &r.recordType, &r.manufacturer,
                                     &r.product, &r.outcome, &r.replyScript}) {
      line += "," + Cell(*bytes);
    }
    line += "," + Hex(r.reply);
    for (const std::string* bytes : {&r.channel, &r.sender, &r.messageId})
      line += "," + Cell(*bytes);
    line += "," + (r.duplicateOf ? std::to_string(r.duplicateOf) : std::string());
    std::string other;
    Section(r.productRecords, "product.", columns_.product.size(), productAt_, &line, &other);
    Section(r.fields, "field.", columns_.fields.size(), fieldAt_, &line, &other);
    out_ << line << "," << TextCell(other) << "\r\n";
  }

 private:
  // A packet's records: the first record of each column's tag in its
  // cell, every other one (a tag this product does not send, or a tag
  // again) into `other` as NAME=VALUE, separated by ';'.
  void Section(const std::vector<StoredRecord>& records, const char* prefix, std::size_t count,
               const std::map<std::string, std::size_t>& at, std::string* line,
               std::string* other) {
    std::vector<const std::string*> cells(count, nullptr);
    for (const StoredRecord& rec : records) {
      const auto column = at.find(rec.tag);
      if (column != at.end() && !cells[column->second]) {
        cells[column->second] = &rec.value;
        continue;
      }
      if (!other->empty()) *other += ';';
      *other += prefix + OtherText(rec.tag) + "=" + OtherText(rec.value);
    }
    for (const std::string* value : cells) *line += "," + (value ? Cell(*value) : std::string());
  }

  // Shown bytes with '=' and ';' as \x3D and \x3B, so that the pairs of
  // `other` split apart again (a backslash is always \\, so these two
  // never stand for themselves).
  static std::string OtherText(const std::string& bytes) {
    std::string out;
    for (char c : ShowBytes(bytes)) {
      if (c == '=' || c == ';') {
        velko::service::AppendHexEscape(out, c);
      } else {
        out += c;
      }
    }
    return out;
  }

  std::string Cell(const std::string& bytes) const { return TextCell(ShowBytes(bytes)); }

  // One cell (RFC 4180) of shown text, which never holds a raw line break.
  std::string TextCell(std::string text) const {
    if (!raw_ && RunsAsFormula(text)) text.insert(0, 1, '\'');
    if (text.find_first_of(",\"") == std::string::npos &&
        (text.empty() || (text.front() != ' ' && text.back() != ' '))) {
      return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    return quoted + "\"";
  }

  std::ostream& out_;
  bool raw_;
  ProductColumns columns_;
  std::map<std::string, std::size_t> productAt_, fieldAt_;
};

// --- JSON ------------------------------------------------------------------

// A JSON string of the shown bytes. An invisible or direction-changing
// character goes in as its \u escape: a JSON reader gets it exactly, and
// the text itself cannot reorder a terminal.
std::string Json(const std::string& bytes) {
  std::string out = "\"";
  const std::string shown = ShowBytes(bytes, velko::service::Hidden::kKept);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const char ch = shown[i];
    const auto c = static_cast<unsigned char>(ch);
    uint32_t cp = 0;
    if (const std::size_t n = velko::service::HiddenAt(shown, i, &cp); n > 0) {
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

std::string JsonRecords(const std::vector<StoredRecord>& records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    out += (i ? ", " : "") + std::string("{\"tag\": ") + Json(records[i].tag) +
           ", \"value\": " + Json(records[i].value) + "}";
  }
  return out + "]";
}

// One element of the JSON array, after the first when `first` is not set.
void JsonElement(const Registration& r, bool first, std::ostream& out) {
  out << (first ? "\n " : ",\n ") << "{\"id\": " << r.id
      << ", \"received_utc\": " << Json(r.receivedUtc) << ", \"peer\": " << Json(r.peer)
      << ", \"record_type\": " << Json(r.recordType)
      << ", \"manufacturer\": " << Json(r.manufacturer) << ", \"product\": " << Json(r.product)
      << ", \"outcome\": " << Json(r.outcome) << ", \"reply_script\": " << Json(r.replyScript)
      << ", \"reply_hex\": \"" << Hex(r.reply) << "\""
      << ", \"channel\": " << Json(r.channel) << ", \"sender\": " << Json(r.sender)
      << ", \"message_id\": " << Json(r.messageId) << ", \"duplicate_of\": "
      << (r.duplicateOf ? std::to_string(r.duplicateOf) : std::string("null"))
      << ", \"record_type_records\": " << JsonRecords(r.typeRecords)
      << ", \"product_records\": " << JsonRecords(r.productRecords)
      << ", \"fields\": " << JsonRecords(r.fields) << "}";
}

// --- The command -------------------------------------------------------------

enum class Form { kList, kCsv, kJson };

// The words after "export": --csv or --json, and --raw with --csv.
bool ParseExport(const std::vector<std::string>& words, Form* form, bool* raw) {
  int forms = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--csv") {
      *form = Form::kCsv;
      ++forms;
    } else if (words[i] == "--json") {
      *form = Form::kJson;
      ++forms;
    } else if (words[i] == "--raw" && !*raw) {
      *raw = true;
    } else {
      return false;
    }
  }
  return forms == 1 && (!*raw || *form == Form::kCsv);
}

// The words after "backup": the file, and --force to replace one.
bool ParseBackup(const std::vector<std::string>& words, std::string* file, bool* force) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--force" && !*force) {
      *force = true;
    } else if (file->empty() && !words[i].empty() && words[i][0] != '-') {
      *file = words[i];
    } else {
      return false;
    }
  }
  return !file->empty();
}

int RunRegistrations(const velko::tool::Args& args, std::ostream& out, std::ostream& err) {
  std::string address;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--store") {
      if (i + 1 >= args.size()) return velko::tool::UsageError("registrations", err);
      address = args[++i];
      // The service's rules for its --store.
      const char* refused = address.empty() ? "--store needs the store's address"
                            : velko::service::StoreAddressHasPassword(address)
                                ? velko::service::kPasswordOnCommandLine
                                : nullptr;
      if (refused) {
        err << "velko-tool registrations: " << refused << "\n";
        return velko::tool::kExitUsage;
      }
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.empty()) words.push_back("list");
  const std::string& action = words[0];
  Form form = Form::kList;
  bool raw = false;
  std::string backup;
  bool force = false;
  const bool ok = (action == "list" && words.size() == 1) ||
                  (action == "kept-aside" && words.size() == 1) ||
                  (action == "show" && words.size() == 2) ||
                  (action == "export" && ParseExport(words, &form, &raw)) ||
                  (action == "backup" && ParseBackup(words, &backup, &force));
  if (!ok) return velko::tool::UsageError("registrations", err);
  int64_t id = 0;
  if (action == "show") {
    char* end = nullptr;
    id = std::strtoll(words[1].c_str(), &end, 10);
    if (words[1].empty() || *end || id <= 0) return velko::tool::UsageError("registrations", err);
  }

  // The store the settings name, or none: never the default in its place
  // because their file could not be read.
  if (address.empty() && !velko::settings::Current().Problems().empty()) {
    err << "velko-tool registrations: the settings file cannot be used whole, so the store it "
           "names is not known (name one with --store)\n";
    return velko::tool::kExitFailure;
  }
  if (address.empty()) address = velko::settings::Current().Get("Service.Store");
  if (address.empty()) address = velko::service::DefaultStoreAddress();
  if (address.empty()) {
    err << "velko-tool registrations: " << velko::service::kNoDefaultStore << "\n";
    return velko::tool::kExitFailure;
  }
  std::string error;
  auto store = velko::service::OpenStore(address, velko::service::StoreOpen::kRead, &error);
  if (!store) {
    err << "velko-tool registrations: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  if (action == "backup") {
    // Read through the store's own connection: a copy of one moment while
    // the service goes on storing.
    if (!store->BackUp(backup, force, &error)) {
      err << "velko-tool registrations: " << error << "\n";
      return velko::tool::kExitFailure;
    }
    out << store->Describe() << " backed up to " << backup << "\n";
    return velko::tool::kExitOk;
  }
  if (action == "show") {
    Registration r;
    bool found = false;
    if (!store->Get(id, &r, &found, &error)) {
      err << "velko-tool registrations: " << error << "\n";
      return velko::tool::kExitFailure;
    }
    if (!found) {
      err << "velko-tool registrations: no registration " << id << " in " << store->Describe()
          << "\n";
      return velko::tool::kExitFailure;
    }
    Show(r, out);
    return velko::tool::kExitOk;
  }

  if (action == "kept-aside") {
    long long kept = 0;
    const bool read = store->ForEachKeptAside(
        false,
        [&](const velko::service::KeptAside& m) {
          KeptAsideLine(m, out);
          ++kept;
          return static_cast<bool>(out);
        },
        &error);
    out.flush();
    if (!read) {
      err << "velko-tool registrations: " << error << "\n";
      return velko::tool::kExitFailure;
    }
    if (kept == 0) err << "no messages kept aside in " << store->Describe() << "\n";
    return out ? velko::tool::kExitOk : velko::tool::kExitFailure;
  }

  // Each registration goes out as it comes; none is kept.
  long long count = 0;
  long long copies = 0;
  std::unique_ptr<CsvWriter> csv;
  if (form == Form::kCsv) {
    csv = std::make_unique<CsvWriter>(out, raw);
    csv->Header();
  } else if (form == Form::kJson) {
    out << "[";
  }
  const bool read = store->ForEach(
      true,
      [&](const Registration& r) {
        if (form == Form::kCsv) {
          csv->Row(r);
        } else if (form == Form::kJson) {
          JsonElement(r, count == 0, out);
        } else {
          ListLine(r, out);
        }
        ++count;
        if (r.duplicateOf) ++copies;
        return static_cast<bool>(out);
      },
      &error);
  if (read && form == Form::kJson) out << (count ? "\n]\n" : "]\n");
  out.flush();
  if (!read) {
    err << "velko-tool registrations: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  if (!out) {
    err << "velko-tool registrations: cannot write the output\n";
    return velko::tool::kExitFailure;
  }
  // The pages that wait for review follow the registrations they are not yet.
  long long waiting = 0;
  if (form == Form::kList &&
      !store->ForEachPage(
          velko::service::kPageNeedsReview, true,
          [&](const velko::service::StoredPage& p) {
            ReviewLine(p, out);
            ++waiting;
            return static_cast<bool>(out);
          },
          &error)) {
    err << "velko-tool registrations: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  if (form == Form::kList && count == 0) err << "no registrations in " << store->Describe() << "\n";
  if (waiting > 0) err << waiting << " pages wait for review\n";
  // Copies are shown but not counted.
  if (form == Form::kList && copies > 0) {
    err << (count - copies) << " registrations, and " << copies
        << " copies linked to the first of theirs\n";
  }
  return velko::tool::kExitOk;
}

}  // namespace

VELKO_TOOL_COMMAND("registrations",
                   "registrations [list|show ID|export --csv [--raw]|--json|kept-aside|backup FILE "
                   "[--force]]  what the registration service stored, each copy linked to its "
                   "first (--store FILE|URL picks the store; --raw leaves cells that look like "
                   "formulas as they are; kept-aside lists the mail that was no registration, "
                   "with the reason; backup copies an SQLite store, in use or not, into the new "
                   "file FILE, --force replacing one)",
                   RunRegistrations);
