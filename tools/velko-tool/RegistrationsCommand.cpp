// velko-tool registrations: what the registration service stored. A line
// each under a header row (--since, --until, --product, --type and
// --channel choose which; --field adds a field's column, titled with the
// name the product gives it beside its tag), one in full, all of them as
// CSV or JSON for a spreadsheet, the mail kept aside as no registration, or
// a backup of an SQLite store, taken while the service runs.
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

#include <QString>
#include <nlohmann/json.hpp>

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

// Where a registration came from: the caller's address or line, or the
// mail's sender.
std::string From(const Registration& r) {
  if (!ByMail(r)) return ShowBytes(r.peer);
  return "e-mail from " + Or(ShowBytes(r.sender), "no sender");
}

// A copy of an earlier registration says which: it is not counted.
std::string Link(const Registration& r) {
  return r.duplicateOf ? "  copy of " + std::to_string(r.duplicateOf) : std::string();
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

enum class Form { kList, kCsv, kJson };

// --- JSON ------------------------------------------------------------------

// JSON text of the shown bytes, written by nlohmann-json; an invisible or
// direction-changing character then goes in as its \u escape: a JSON
// reader gets it exactly, and the text itself cannot reorder a terminal.
using Json = nlohmann::ordered_json;

std::string Shown(const std::string& bytes) {
  return ShowBytes(bytes, velko::service::Hidden::kKept);
}

Json JsonRecords(const std::vector<StoredRecord>& records) {
  Json list = Json::array();
  for (const StoredRecord& r : records)
    list.push_back({{"tag", Shown(r.tag)}, {"value", Shown(r.value)}});
  return list;
}

std::string HiddenEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = 0;
    if (const std::size_t n = velko::service::HiddenAt(text, i, &cp); n > 0) {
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

// One element of the JSON array, after the first when `first` is not set.
void JsonElement(const Registration& r, bool first, std::ostream& out) {
  const Json element = {{"id", r.id},
                        {"received_utc", Shown(r.receivedUtc)},
                        {"peer", Shown(r.peer)},
                        {"record_type", Shown(r.recordType)},
                        {"manufacturer", Shown(r.manufacturer)},
                        {"product", Shown(r.product)},
                        {"outcome", Shown(r.outcome)},
                        {"reply_script", Shown(r.replyScript)},
                        {"reply_hex", Hex(r.reply)},
                        {"channel", Shown(r.channel)},
                        {"sender", Shown(r.sender)},
                        {"message_id", Shown(r.messageId)},
                        {"duplicate_of", r.duplicateOf ? Json(r.duplicateOf) : Json(nullptr)},
                        {"record_type_records", JsonRecords(r.typeRecords)},
                        {"product_records", JsonRecords(r.productRecords)},
                        {"fields", JsonRecords(r.fields)}};
  // Shown text is valid UTF-8; were a byte not, it would become U+FFFD
  // rather than stop the export.
  out << (first ? "\n " : ",\n ")
      << HiddenEscaped(element.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// --- Which registrations ------------------------------------------------------

// A time of --since or --until: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SSZ" or the
// same with a blank for the T (UTC), as the stored "YYYY-MM-DDTHH:MM:SSZ".
// A day alone is its first second for --since and its last for --until.
bool ReadTime(const std::string& text, bool endOfDay, std::string* out) {
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  };
  const bool day = text.size() == 10 && digits(0, 4) && text[4] == '-' && digits(5, 2) &&
                   text[7] == '-' && digits(8, 2);
  if (text.size() == 10) {
    if (!day) return false;
    *out = text + (endOfDay ? "T23:59:59Z" : "T00:00:00Z");
    return true;
  }
  std::string t = text;
  if (t.size() == 19) t += 'Z';
  if (t.size() != 20 || !(t[10] == 'T' || t[10] == ' ') || !digits(0, 4) || t[4] != '-' ||
      !digits(5, 2) || t[7] != '-' || !digits(8, 2) || !digits(11, 2) || t[13] != ':' ||
      !digits(14, 2) || t[16] != ':' || !digits(17, 2) || t[19] != 'Z') {
    return false;
  }
  t[10] = 'T';
  *out = t;
  return true;
}

struct Filter {
  std::string since, until;  // stored form, inclusive; empty for none
  std::string product, type, channel;

  bool Keeps(const Registration& r) const {
    if (!since.empty() && r.receivedUtc < since) return false;
    if (!until.empty() && r.receivedUtc > until) return false;
    if (!product.empty() && r.product != product) return false;
    if (!type.empty() && r.recordType != type) return false;
    if (!channel.empty() && r.channel != channel) return false;
    return true;
  }
};

// --- The list -------------------------------------------------------------

// The names the product gives its fields (resource text/FIELDNAMES.txt,
// "TAG Name" a line), for the list's column titles.
std::map<std::string, std::string> FieldNames() {
  std::map<std::string, std::string> names;
  const auto text = velko::res::Load(QStringLiteral("text/FIELDNAMES.txt"));
  if (!text) return names;
  std::size_t start = 0;
  const std::string all = text->toStdString();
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

class ListWriter {
 public:
  ListWriter(std::ostream& out, std::vector<std::string> fields)
      : out_(out), fields_(std::move(fields)) {}

  void Header() {
    const auto names = FieldNames();
    // The name column holds the two fields of the name.
    out_ << "ID  RECEIVED (UTC)  FROM  TYPE  PRODUCT  " << ColumnTitle(names, "FNAM") << " "
         << ColumnTitle(names, "LNAM");
    for (const std::string& tag : fields_) out_ << "  " << ShowBytes(ColumnTitle(names, tag));
    out_ << "  OUTCOME  LINK\n";
  }

  void Row(const Registration& r) {
    out_ << r.id << "  " << r.receivedUtc << "  " << From(r) << "  "
         << Or(ShowBytes(r.recordType), "-") << "  " << Or(ShowBytes(r.product), "-") << "  "
         << Or(ShowBytes(Name(r)), "-");
    for (const std::string& tag : fields_)
      out_ << "  " << Or(ShowBytes(LastValue(r.fields, tag)), "-");
    out_ << "  " << ShowBytes(r.outcome) << Link(r) << "\n";
  }

 private:
  std::ostream& out_;
  std::vector<std::string> fields_;
};

// --- The command -------------------------------------------------------------

class RegistrationsCommand : public velko::tool::Command {
 public:
  void Define(CLI::App& app) override {
    app.require_subcommand(0, 1);
    app.add_option("--store", address_,
                   "the store: an SQLite file (or sqlite:FILE) or a PostgreSQL address "
                   "(default: Service.Store, else the service's default store)");
    AddFilters(app);
    list_ = app.add_subcommand("list",
                               "a line for each registration, under a header row "
                               "(the default)");
    list_->add_option("--field", fields_,
                      "a column for this field (its tag; the title says its name too)");
    AddFilters(*list_);
    show_ = app.add_subcommand("show", "one registration in full");
    show_->add_option("ID", id_, "the registration's number")
        ->required()
        ->check(CLI::PositiveNumber);
    export_ = app.add_subcommand("export", "every registration, for a spreadsheet or a program");
    CLI::Option* csv =
        export_->add_flag("--csv", csv_, "as CSV (RFC 4180), columns fixed by the product");
    CLI::Option* json = export_->add_flag("--json", json_, "as a JSON array");
    export_->add_flag("--raw", raw_, "leave cells that look like formulas as they are (CSV)")
        ->needs(csv);
    csv->excludes(json);
    AddFilters(*export_);
    keptAside_ = app.add_subcommand("kept-aside",
                                    "the mail that was no registration, with the reason, under a "
                                    "header row");
    backup_ = app.add_subcommand("backup",
                                 "a copy of an SQLite store, in use or not, into a new file");
    backup_->add_option("FILE", backupFile_, "the new file")->required();
    backup_->add_flag("--force", force_, "replace FILE when it is there");
    for (CLI::App* sub : {list_, show_, export_, keptAside_, backup_}) {
      sub->fallthrough();
      sub->set_help_flag("-h,--help", "show this help");
    }
  }

  int Run(std::ostream& out, std::ostream& err) override;

 private:
  void AddFilters(CLI::App& app) {
    app.add_option("--since", since_,
                   "only those received at or after this time (UTC): "
                   "YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ");
    app.add_option("--until", until_, "only those received at or before this time (UTC)");
    app.add_option("--product", filter_.product, "only those of this product code");
    app.add_option("--type", filter_.type, "only this record type: Register or Order");
    app.add_option("--channel", filter_.channel, "only those that came this way: modem or e-mail")
        ->check(CLI::IsMember({velko::service::kChannelModem, velko::service::kChannelEmail}));
  }

  // Whether a choice of --since, --until, --product, --type or --channel
  // was given (the sub-commands hand them to this command's own).
  bool Filtered() const {
    const CLI::App* parent = list_->get_parent();
    for (const char* name : {"--since", "--until", "--product", "--type", "--channel"}) {
      if (parent->count(name) > 0) return true;
    }
    return false;
  }

  std::string address_;
  std::string since_, until_;
  Filter filter_;
  std::vector<std::string> fields_;
  int64_t id_ = 0;
  bool csv_ = false, json_ = false, raw_ = false;
  CLI::App* list_ = nullptr;
  CLI::App* show_ = nullptr;
  CLI::App* export_ = nullptr;
  CLI::App* keptAside_ = nullptr;
  CLI::App* backup_ = nullptr;
  std::string backupFile_;
  bool force_ = false;
};

int RegistrationsCommand::Run(std::ostream& out, std::ostream& err) {
  std::string address = address_;
  if (CLI::App* parent = list_->get_parent(); parent->count("--store") > 0) {
    // The service's rules for its --store.
    const char* refused = address.empty() ? "--store needs the store's address"
                          : velko::service::StoreAddressHasPassword(address)
                              ? velko::service::kPasswordOnCommandLine
                              : nullptr;
    if (refused) {
      err << "velko-tool registrations: " << refused << "\n";
      return velko::tool::kExitUsage;
    }
  }
  const bool show = show_->parsed();
  const Form form = export_->parsed() ? (csv_    ? Form::kCsv
                                         : json_ ? Form::kJson
                                                 : Form::kList)
                                      : Form::kList;
  if (export_->parsed() && form == Form::kList)
    return velko::tool::UsageError("registrations", err);
  if ((show || keptAside_->parsed() || backup_->parsed()) && Filtered()) {
    err << "velko-tool registrations: --since, --until, --product, --type and --channel choose "
           "for list and export only\n";
    return velko::tool::kExitUsage;
  }
  Filter filter = filter_;
  if ((!since_.empty() && !ReadTime(since_, false, &filter.since)) ||
      (!until_.empty() && !ReadTime(until_, true, &filter.until))) {
    err << "velko-tool registrations: --since and --until take YYYY-MM-DD or "
           "YYYY-MM-DDTHH:MM:SSZ (UTC)\n";
    return velko::tool::kExitUsage;
  }
  for (const std::string& tag : fields_) {
    if (tag.size() != 4) {
      err << "velko-tool registrations: --field takes a tag of four characters, not \""
          << ShowBytes(tag) << "\"\n";
      return velko::tool::kExitUsage;
    }
  }
  const int64_t id = id_;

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
  if (backup_->parsed()) {
    // Read through the store's own connection: a copy of one moment while
    // the service goes on storing.
    if (!store->BackUp(backupFile_, force_, &error)) {
      err << "velko-tool registrations: " << error << "\n";
      return velko::tool::kExitFailure;
    }
    out << store->Describe() << " backed up to " << backupFile_ << "\n";
    return velko::tool::kExitOk;
  }
  if (show) {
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

  if (keptAside_->parsed()) {
    out << "ID  RECEIVED (UTC)  SOURCE  SENDER  REASON\n";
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
  ListWriter list(out, fields_);
  if (form == Form::kCsv) {
    csv = std::make_unique<CsvWriter>(out, raw_);
    csv->Header();
  } else if (form == Form::kJson) {
    out << "[";
  } else {
    list.Header();
  }
  const bool read = store->ForEach(
      true,
      [&](const Registration& r) {
        if (!filter.Keeps(r)) return true;
        if (form == Form::kCsv) {
          csv->Row(r);
        } else if (form == Form::kJson) {
          JsonElement(r, count == 0, out);
        } else {
          list.Row(r);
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
  if (form == Form::kList && count == 0) err << "no registrations in " << store->Describe() << "\n";
  // Copies are shown but not counted.
  if (form == Form::kList && copies > 0) {
    err << (count - copies) << " registrations, and " << copies
        << " copies linked to the first of theirs\n";
  }
  return velko::tool::kExitOk;
}

}  // namespace

VELKO_TOOL_COMMAND(RegistrationsCommand, "registrations",
                   "[--store FILE|URL] [list|show ID|export --csv [--raw]|--json|kept-aside|"
                   "backup FILE [--force]]",
                   "what the registration service stored, each copy linked to its first (list: "
                   "with --since, --until, --product, --type, --channel, --field); a backup of an "
                   "SQLite store");
