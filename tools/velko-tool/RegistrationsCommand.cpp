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
// the values as they are. The forms are service/export's, which the web
// console's export shares.
//
// A registration kept on one valid copy of a packet (the line left the
// caller no write for a confirming one) carries its mark for a person's
// review: what went unconfirmed and why, in every form.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/settings/Settings.h"
#include "service/export/RegistrationExport.h"
#include "service/replies/Bytes.h"
#include "service/replies/ReplyScript.h"
#include "service/store/RegistrationStore.h"
#include "tools/velko-tool/Command.h"

namespace {

using velko::service::Registration;
using velko::service::ShowBytes;
using velko::service::StoredRecord;

std::string Or(const std::string& text, const char* instead) {
  return text.empty() ? instead : text;
}

bool ByMail(const Registration& r) {
  return r.channel == velko::service::kChannelEmail;
}

bool ByPaper(const Registration& r) {
  return r.channel == velko::service::kChannelFax || r.channel == velko::service::kChannelMail;
}

// A page that waits for a person: it is no registration yet.
void ReviewLine(const velko::service::StoredPage& p, std::ostream& out) {
  int doubtful = 0;
  for (const velko::service::PageValue& v : p.values) doubtful += v.certain ? 0 : 1;
  out << "page " << p.id << "  " << p.receivedUtc << "  " << ShowBytes(p.channel) << " page "
      << ShowBytes(p.source) << "  " << velko::service::kPageNeedsReview << " (" << doubtful
      << " doubtful of " << p.values.size() << " values)\n";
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

enum class Form { kList, kCsv, kJson };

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
    backup_ =
        app.add_subcommand("backup", "a copy of an SQLite store, in use or not, into a new file");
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
    app.add_option("--channel", filter_.channel,
                   "only those that came this way: modem, e-mail, fax or mail")
        ->check(CLI::IsMember({velko::service::kChannelModem, velko::service::kChannelEmail,
                               velko::service::kChannelFax, velko::service::kChannelMail}));
  }

  // The choices checked: kExitOk, else the exit the refusal takes (written
  // to `err`).
  int CheckChoices(std::ostream& err, Form* form, velko::service::RegistrationFilter* filter) const;
  // The store --store or the settings name, else the default; none with
  // the reason written to `err`.
  std::unique_ptr<velko::service::RegistrationStore> Open(std::ostream& err) const;
  int BackUp(velko::service::RegistrationStore& store, std::ostream& out, std::ostream& err) const;
  int ShowOne(velko::service::RegistrationStore& store, std::ostream& out, std::ostream& err) const;
  int ListKeptAside(velko::service::RegistrationStore& store, std::ostream& out,
                    std::ostream& err) const;
  // The registrations, then the pages that wait for review (a list only).
  int ListAll(velko::service::RegistrationStore& store, Form form,
              const velko::service::RegistrationFilter& filter, std::ostream& out,
              std::ostream& err) const;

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
  velko::service::RegistrationFilter filter_;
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
  Form form = Form::kList;
  velko::service::RegistrationFilter filter;
  if (const int refused = CheckChoices(err, &form, &filter); refused != velko::tool::kExitOk) {
    return refused;
  }
  std::unique_ptr<velko::service::RegistrationStore> store = Open(err);
  if (!store) return velko::tool::kExitFailure;
  if (backup_->parsed()) return BackUp(*store, out, err);
  if (show_->parsed()) return ShowOne(*store, out, err);
  if (keptAside_->parsed()) return ListKeptAside(*store, out, err);
  return ListAll(*store, form, filter, out, err);
}

int RegistrationsCommand::CheckChoices(std::ostream& err, Form* form,
                                       velko::service::RegistrationFilter* filter) const {
  if (CLI::App* parent = list_->get_parent(); parent->count("--store") > 0) {
    // The service's rules for its --store.
    const char* refused = address_.empty() ? "--store needs the store's address"
                          : velko::service::StoreAddressHasPassword(address_)
                              ? velko::service::kPasswordOnCommandLine
                              : nullptr;
    if (refused) {
      err << "velko-tool registrations: " << refused << "\n";
      return velko::tool::kExitUsage;
    }
  }
  *form = export_->parsed() ? (csv_ ? Form::kCsv : json_ ? Form::kJson : Form::kList) : Form::kList;
  if (export_->parsed() && *form == Form::kList)
    return velko::tool::UsageError("registrations", err);
  if ((show_->parsed() || keptAside_->parsed() || backup_->parsed()) && Filtered()) {
    err << "velko-tool registrations: --since, --until, --product, --type and --channel choose "
           "for list and export only\n";
    return velko::tool::kExitUsage;
  }
  *filter = filter_;
  if ((!since_.empty() && !velko::service::ReadFilterTime(since_, false, &filter->since)) ||
      (!until_.empty() && !velko::service::ReadFilterTime(until_, true, &filter->until))) {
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
  return velko::tool::kExitOk;
}

std::unique_ptr<velko::service::RegistrationStore> RegistrationsCommand::Open(
    std::ostream& err) const {
  std::string address = address_;
  // The store the settings name, or none: never the default in its place
  // because their file could not be read.
  if (address.empty() && !velko::settings::Current().Problems().empty()) {
    err << "velko-tool registrations: the settings file cannot be used whole, so the store it "
           "names is not known (name one with --store)\n";
    return nullptr;
  }
  if (address.empty()) address = velko::settings::Current().Get("Service.Store");
  if (address.empty()) address = velko::service::DefaultStoreAddress();
  if (address.empty()) {
    err << "velko-tool registrations: " << velko::service::kNoDefaultStore << "\n";
    return nullptr;
  }
  std::string error;
  auto store = velko::service::OpenStore(address, velko::service::StoreOpen::kRead, &error);
  if (!store) err << "velko-tool registrations: " << error << "\n";
  return store;
}

int RegistrationsCommand::BackUp(velko::service::RegistrationStore& store, std::ostream& out,
                                 std::ostream& err) const {
  // Read through the store's own connection: a copy of one moment while
  // the service goes on storing.
  std::string error;
  if (!store.BackUp(backupFile_, force_, &error)) {
    err << "velko-tool registrations: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  out << store.Describe() << " backed up to " << backupFile_ << "\n";
  return velko::tool::kExitOk;
}

int RegistrationsCommand::ShowOne(velko::service::RegistrationStore& store, std::ostream& out,
                                  std::ostream& err) const {
  Registration r;
  bool found = false;
  std::string error;
  if (!store.Get(id_, &r, &found, &error)) {
    err << "velko-tool registrations: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  if (!found) {
    err << "velko-tool registrations: no registration " << id_ << " in " << store.Describe()
        << "\n";
    return velko::tool::kExitFailure;
  }
  Show(r, out);
  return velko::tool::kExitOk;
}

int RegistrationsCommand::ListKeptAside(velko::service::RegistrationStore& store, std::ostream& out,
                                        std::ostream& err) const {
  out << "ID  RECEIVED (UTC)  SOURCE  SENDER  REASON\n";
  long long kept = 0;
  std::string error;
  const bool read = store.ForEachKeptAside(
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
  if (kept == 0) err << "no messages kept aside in " << store.Describe() << "\n";
  return out ? velko::tool::kExitOk : velko::tool::kExitFailure;
}

int RegistrationsCommand::ListAll(velko::service::RegistrationStore& store, Form form,
                                  const velko::service::RegistrationFilter& filter,
                                  std::ostream& out, std::ostream& err) const {
  // Each registration goes out as it comes; none is kept.
  long long count = 0;
  long long copies = 0;
  std::unique_ptr<velko::service::CsvWriter> csv;
  velko::service::ListWriter list(out, fields_);
  if (form == Form::kCsv) {
    csv = std::make_unique<velko::service::CsvWriter>(out, raw_);
    csv->Header();
  } else if (form == Form::kJson) {
    out << "[";
  } else {
    list.Header();
  }
  std::string error;
  const bool read = store.ForEach(
      true,
      [&](const Registration& r) {
        if (!filter.Keeps(r)) return true;
        if (form == Form::kCsv) {
          csv->Row(r);
        } else if (form == Form::kJson) {
          velko::service::JsonElement(r, count == 0, out);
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
  // The pages that wait for review follow the registrations they are not yet.
  long long waiting = 0;
  if (form == Form::kList && !store.ForEachPage(
                                 velko::service::kPageNeedsReview, true,
                                 [&](const velko::service::StoredPage& p) {
                                   if (!filter.KeepsPage(p)) return true;
                                   ReviewLine(p, out);
                                   ++waiting;
                                   return static_cast<bool>(out);
                                 },
                                 &error)) {
    err << "velko-tool registrations: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  if (form == Form::kList && count == 0) err << "no registrations in " << store.Describe() << "\n";
  if (waiting > 0) err << waiting << " pages wait for review\n";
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
