// Registrations written out for a spreadsheet or another program: the
// CSV and JSON forms that velko-tool's export and the console's export
// both write, and velko-tool's list for a terminal, one registration at a
// time, so any number of them takes the memory of one. Which of them go
// out a RegistrationFilter can choose.
//
// The CSV's columns are fixed by the product, not by what callers sent:
// the service's own, then the tags this product's wizard sends
// ("product.TAG" for the product information, "field.TAG" for the
// fields), then "other" with every other record. A cell a spreadsheet
// would run as a formula starts with an apostrophe unless raw asks for the
// values as they are. Stored bytes appear as text only where they are
// plain text (service/replies/Bytes.h), so no cell holds a raw line break.
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "service/replies/Bytes.h"
#include "service/store/RegistrationStore.h"

namespace velko::service {

// The bytes as lowercase hexadecimal digits, two a byte.
std::string HexText(const std::string& bytes);

// --- CSV -------------------------------------------------------------------

// The columns for what this product's wizard sends: the identity records
// of its product information in the order sent, then the fields its field
// map binds to controls (by control id; the '_' ones never leave the
// wizard) and its offer fields.
struct ProductColumns {
  std::vector<std::string> product, fields;
};

ProductColumns ColumnsOfThisProduct();

// Whether a spreadsheet would take the cell's text for a formula (or a
// DDE call): it begins, after any blanks, with = + - @ (or their
// full-width forms), a tab or a carriage return. A telephone number, "+"
// and then only digits, blanks and dashes, is data.
bool RunsAsFormula(std::string_view text);

// One CSV: Header() once, then Row() for each registration.
class CsvWriter {
 public:
  CsvWriter(std::ostream& out, bool raw) : out_(out), raw_(raw), columns_(ColumnsOfThisProduct()) {
    for (std::size_t i = 0; i < columns_.product.size(); ++i) productAt_[columns_.product[i]] = i;
    for (std::size_t i = 0; i < columns_.fields.size(); ++i) fieldAt_[columns_.fields[i]] = i;
  }

  void Header() {
    std::string line =
        "id,received_utc,peer,record_type,manufacturer,product,outcome,reply_script,reply_hex,"
        "channel,sender,message_id,duplicate_of,unconfirmed";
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
    line += "," + HexText(r.reply);
    for (const std::string* bytes : {&r.channel, &r.sender, &r.messageId})
      line += "," + Cell(*bytes);
    line += "," + (r.duplicateOf ? std::to_string(r.duplicateOf) : std::string());
    line += "," + Cell(r.unconfirmed);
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
        AppendHexEscape(out, c);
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

// A JSON string of the shown bytes, written by nlohmann-json. An invisible
// or direction-changing character goes in as its \u escape.
std::string JsonText(const std::string& bytes);
// One element of the JSON array of registrations (written after "["),
// after the first when `first` is not set.
void JsonElement(const Registration& r, bool first, std::ostream& out);

// --- Which registrations ------------------------------------------------------

// A time for RegistrationFilter: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SSZ" or the
// same with a blank for the T (UTC), in the stored "YYYY-MM-DDTHH:MM:SSZ".
// A day alone is its first second, or its last with `endOfDay`. False for
// any other text.
bool ReadFilterTime(const std::string& text, bool endOfDay, std::string* out);

// The registrations received from `since` to `until` (both included, in the
// stored form; empty for no bound) of this product code, record type and
// channel (each empty for any).
struct RegistrationFilter {
  std::string since, until;
  std::string product, type, channel;

  bool Keeps(const Registration& r) const;
  // A page waiting for review: its time and channel as a registration's;
  // with a product or record type chosen, none (it has neither yet).
  bool KeepsPage(const StoredPage& p) const;
};

// --- The list -------------------------------------------------------------

// A line each under a header row: the id, time, where it came from, the
// record type, product and name, a column for each of `fields` (tags,
// titled with the names the product gives them beside their tags), the
// outcome, the first of a copy and the mark of one left unconfirmed.
class ListWriter {
 public:
  ListWriter(std::ostream& out, std::vector<std::string> fields);

  void Header();
  void Row(const Registration& r);

 private:
  std::ostream& out_;
  std::vector<std::string> fields_;
};

}  // namespace velko::service
