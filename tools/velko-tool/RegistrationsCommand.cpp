// velko-tool registrations: what the registration service stored. A line
// each, one in full, or all of them as CSV or JSON for a spreadsheet.
// Stored bytes are shown as text only where they are plain text: other
// bytes appear as \xNN and a backslash as \\ (in every form, so a value
// always reads back the same way).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/settings/Settings.h"
#include "service/Bytes.h"
#include "service/RegistrationStore.h"
#include "service/ReplyScript.h"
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

void List(const std::vector<Registration>& all, std::ostream& out) {
  for (const Registration& r : all) {
    out << r.id << "  " << r.receivedUtc << "  " << ShowBytes(r.peer) << "  "
        << Or(ShowBytes(r.recordType), "-") << "  " << Or(ShowBytes(r.product), "-") << "  "
        << Or(ShowBytes(Name(r)), "-") << "  " << ShowBytes(r.outcome) << "\n";
  }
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

// One CSV cell (RFC 4180); the text never holds a raw line break.
std::string Cell(const std::string& bytes) {
  const std::string text = ShowBytes(bytes);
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

void ExportCsv(const std::vector<Registration>& all, std::ostream& out) {
  // A column for each tag, in the order tags first appear.
  std::vector<std::string> productTags, fieldTags;
  std::map<std::string, bool> seenProduct, seenField;
  for (const Registration& r : all) {
    for (const StoredRecord& rec : r.productRecords) {
      if (!seenProduct[rec.tag]) productTags.push_back(rec.tag);
      seenProduct[rec.tag] = true;
    }
    for (const StoredRecord& rec : r.fields) {
      if (!seenField[rec.tag]) fieldTags.push_back(rec.tag);
      seenField[rec.tag] = true;
    }
  }
  out << "id,received_utc,peer,record_type,manufacturer,product,outcome,reply_script,reply_hex";
  for (const std::string& tag : productTags) out << "," << Cell("product." + tag);
  for (const std::string& tag : fieldTags) out << "," << Cell(tag);
  out << "\r\n";
  for (const Registration& r : all) {
    out << r.id << "," << Cell(r.receivedUtc) << "," << Cell(r.peer) << "," << Cell(r.recordType)
        << "," << Cell(r.manufacturer) << "," << Cell(r.product) << "," << Cell(r.outcome) << ","
        << Cell(r.replyScript) << "," << Hex(r.reply);
    for (const std::string& tag : productTags) out << "," << Cell(LastValue(r.productRecords, tag));
    for (const std::string& tag : fieldTags) out << "," << Cell(LastValue(r.fields, tag));
    out << "\r\n";
  }
}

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

void ExportJson(const std::vector<Registration>& all, std::ostream& out) {
  out << "[";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Registration& r = all[i];
    out << (i ? ",\n " : "\n ") << "{\"id\": " << r.id
        << ", \"received_utc\": " << Json(r.receivedUtc) << ", \"peer\": " << Json(r.peer)
        << ", \"record_type\": " << Json(r.recordType)
        << ", \"manufacturer\": " << Json(r.manufacturer) << ", \"product\": " << Json(r.product)
        << ", \"outcome\": " << Json(r.outcome) << ", \"reply_script\": " << Json(r.replyScript)
        << ", \"reply_hex\": \"" << Hex(r.reply) << "\""
        << ", \"record_type_records\": " << JsonRecords(r.typeRecords)
        << ", \"product_records\": " << JsonRecords(r.productRecords)
        << ", \"fields\": " << JsonRecords(r.fields) << "}";
  }
  out << (all.empty() ? "]\n" : "\n]\n");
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
  const bool ok =
      (action == "list" && words.size() == 1) || (action == "show" && words.size() == 2) ||
      (action == "export" && words.size() == 2 && (words[1] == "--csv" || words[1] == "--json"));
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
  std::vector<Registration> all;
  if (!store->ForEach(
          action == "export" || action == "list",
          [&](const Registration& r) {
            all.push_back(r);
            return true;
          },
          &error)) {
    err << "velko-tool registrations: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  if (action == "list") {
    if (all.empty()) err << "no registrations in " << store->Describe() << "\n";
    List(all, out);
  } else if (words[1] == "--csv") {
    ExportCsv(all, out);
  } else {
    ExportJson(all, out);
  }
  return velko::tool::kExitOk;
}

}  // namespace

VELKO_TOOL_COMMAND("registrations",
                   "registrations [list|show ID|export --csv|--json]  what the registration "
                   "service stored (--store FILE|URL picks the store)",
                   RunRegistrations);
