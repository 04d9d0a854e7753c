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
//
// A registration kept on one valid copy of a packet (the line left the
// caller no write for a confirming one) carries its mark for a person's
// review: what went unconfirmed and why, in every form.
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

#include "platform/settings/Settings.h"
#include "service/export/RegistrationExport.h"
#include "service/replies/Bytes.h"
#include "service/replies/ReplyScript.h"
#include "service/store/RegistrationStore.h"
#include "tools/velko-tool/Command.h"

using namespace velko::formats;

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

// The review mark, after the outcome.
std::string Unconfirmed(const Registration& r) {
  return r.unconfirmed.empty() ? std::string() : "  UNCONFIRMED: " + ShowBytes(r.unconfirmed);
}

void ListLine(const Registration& r, std::ostream& out) {
  out << r.id << "  " << r.receivedUtc << "  " << From(r) << "  "
      << Or(ShowBytes(r.recordType), "-") << "  " << Or(ShowBytes(r.product), "-") << "  "
      << Or(ShowBytes(Name(r)), "-") << "  " << ShowBytes(r.outcome) << Link(r) << Unconfirmed(r)
      << "\n";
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
  if (!r.unconfirmed.empty())
    out << "unconfirmed, for review: " << ShowBytes(r.unconfirmed) << "\n";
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
  std::unique_ptr<velko::service::CsvWriter> csv;
  if (form == Form::kCsv) {
    csv = std::make_unique<velko::service::CsvWriter>(out, raw);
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
          velko::service::JsonElement(r, count == 0, out);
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
