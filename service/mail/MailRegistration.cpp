#include "service/mail/MailRegistration.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "formats/FieldRecord.h"
#include "formats/PacketBuffer.h"

using namespace velko::formats;

namespace velko::service::mail {
namespace {

// GObject references, let go on every path.
struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// The identity records of a product information packet, in any order:
// those that head the block are its product information.
constexpr const char* kIdentityTags[] = {"MFGR", "PROD", "VERS", "VRST",
                                         "PRNM", "RgVr", "BlVr", "mFNM"};

bool IsIdentityTag(std::string_view tag) {
  return std::any_of(std::begin(kIdentityTags), std::end(kIdentityTags),
                     [&](const char* t) { return tag == t; });
}

// Lines of a decoded text: CR LF, LF (and a lone CR at the end) end them.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = last ? text.size() : end + 1;
  }
  return lines;
}

// A flowed text (RFC 3676) as the lines its writer meant: space-stuffing
// taken off, and a line ending in a blank (a soft break) joined to the
// next one (with DelSp=yes, without that blank).
std::string Unflowed(std::string_view text, bool delsp) {
  std::string out, pending;
  bool continuing = false;
  for (std::string_view line : Lines(text)) {
    std::size_t quotes = 0;
    while (quotes < line.size() && line[quotes] == '>') ++quotes;
    line.remove_prefix(quotes);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    const bool soft = !line.empty() && line.back() == ' ' && line != "-- ";
    if (soft && delsp) line.remove_suffix(1);
    if (!continuing) pending.assign(quotes, '>');
    pending += line;
    continuing = soft;
    if (!soft) {
      out += pending;
      out += '\n';
      pending.clear();
    }
  }
  if (continuing) out += pending + '\n';
  return out;
}

std::string_view TrimEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// The field block of a text: the lines between ">BeginFields" and
// ">EndFields". Returns false when the text has none; *why is set when
// it has a broken one.
bool FindBlock(std::string_view text, std::vector<std::string>* lines, std::string* why) {
  const std::vector<std::string_view> all = Lines(text);
  auto begin = std::find_if(all.begin(), all.end(),
                            [](std::string_view l) { return TrimEnd(l) == ">BeginFields"; });
  if (begin == all.end()) return false;
  auto end = std::find_if(begin + 1, all.end(),
                          [](std::string_view l) { return TrimEnd(l) == ">EndFields"; });
  if (end == all.end()) {
    *why = "its field block has no >EndFields line";
    return true;
  }
  lines->assign(begin + 1, end);
  if (std::find_if(end + 1, all.end(),
                   [](std::string_view l) { return TrimEnd(l) == ">BeginFields"; }) != all.end()) {
    *why = "it holds a second field block";
  }
  return true;
}

std::string Text(const char* text) {
  return text ? text : "";
}

// The decoded bytes of a leaf part.
std::string Decoded(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  Ref<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, out.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)
               : std::string();
}

// Whether a leaf part may carry the block: plain text, or a file the
// buyer attached (an octet stream, or text of no other kind than plain).
bool MayCarryBlock(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return true;
  return g_mime_content_type_is_type(type, "text", "plain") ||
         g_mime_content_type_is_type(type, "application", "octet-stream");
}

// The text of a leaf part as its writer meant its lines.
std::string PartText(GMimeObject* object) {
  std::string text = Decoded(GMIME_PART(object));
  GMimeContentType* type = g_mime_object_get_content_type(object);
  const char* format = type ? g_mime_content_type_get_parameter(type, "format") : nullptr;
  if (format && g_ascii_strcasecmp(format, "flowed") == 0) {
    const char* delsp = g_mime_content_type_get_parameter(type, "delsp");
    text = Unflowed(text, delsp && g_ascii_strcasecmp(delsp, "yes") == 0);
  }
  return text;
}

// The block's lines as a record run in a data packet, and each record's
// offset in it with its line (from 1), so that the run reader's reasons
// can name the line.
struct BlockRun {
  PacketBuffer packet;
  std::map<int32_t, std::size_t> lineAt;
};

bool BuildRun(const std::vector<std::string>& lines, BlockRun* run, std::string* why) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find('\0') != std::string::npos) {
      *why = "line " + std::to_string(i + 1) + " of its field block holds a zero byte";
      return false;
    }
    run->lineAt[run->packet.Length()] = i + 1;
    run->packet.Append(line.data(), static_cast<int>(line.size()));
    run->packet.AppendByte(0);
  }
  run->packet.Append("ZZZZ::\0\0", 8);
  run->packet.FinishPacket();
  return true;
}

// The run reader's reason with "the record at byte N" put as the line.
std::string InLineTerms(const BlockRun& run, std::string why) {
  const std::string marker = "the record at byte ";
  const std::size_t at = why.find(marker);
  if (at == std::string::npos) return why;
  std::size_t digits = at + marker.size();
  int32_t offset = 0;
  while (digits < why.size() && why[digits] >= '0' && why[digits] <= '9')
    offset = offset * 10 + (why[digits++] - '0');
  const auto line = run.lineAt.find(offset);
  if (line == run.lineAt.end()) {
    // The end record this reader adds: the block's own lines were read.
    return why.replace(at, digits - at, "the end of the block");
  }
  return why.replace(at, digits - at, "line " + std::to_string(line->second));
}

// The records of the block by the strict rules of a run.
bool TakeRecords(const std::vector<std::string>& lines, Registration* out, std::string* why) {
  BlockRun run;
  if (!BuildRun(lines, &run, why)) return false;
  FieldList list;
  std::string reason;
  if (!ReadRecords(&run.packet, nullptr, &list, 0, RunRules::kStrict, &reason)) {
    *why = "its field block breaks the rules of a registration: " + InLineTerms(run, reason);
    return false;
  }
  bool heading = true;
  for (int i = 0; i < list.Count(); ++i) {
    StoredRecord record{list.At(i).TagText(), list.At(i).Text()};
    heading = heading && IsIdentityTag(record.tag);
    (heading ? out->productRecords : out->fields).push_back(std::move(record));
  }
  auto value = [&](std::string_view tag) {
    for (const auto* records : {&out->productRecords, &out->fields}) {
      for (const StoredRecord& r : *records) {
        if (r.tag == tag) return r.value;
      }
    }
    return std::string();
  };
  out->manufacturer = value("MFGR");
  out->product = value("PROD");
  if (out->manufacturer.empty() || out->product.empty()) {
    *why = "its field block names no product (MFGR and PROD)";
    return false;
  }
  return true;
}

void ReadHeaders(GMimeMessage* message, MailReading* reading) {
  reading->messageId = Text(g_mime_message_get_message_id(message));
  reading->subject = Text(g_mime_message_get_subject(message));
  InternetAddressList* from = g_mime_message_get_from(message);
  if (from && internet_address_list_length(from) > 0) {
    InternetAddress* first = internet_address_list_get_address(from, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(first))
      reading->sender = Text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)));
  }
}

// Every leaf part's block, one of each.
bool CollectBlock(GMimeMessage* message, std::vector<std::string>* block, std::string* why) {
  std::vector<std::vector<std::string>> blocks;
  GMimeObject* top = g_mime_message_get_mime_part(message);
  if (!top) {
    *why = "it has no body";
    return false;
  }
  GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
  std::string broken;
  for (bool more = g_mime_part_iter_is_valid(iter); more; more = g_mime_part_iter_next(iter)) {
    GMimeObject* part = g_mime_part_iter_get_current(iter);
    if (!part || !GMIME_IS_PART(part) || !MayCarryBlock(part)) continue;
    std::vector<std::string> lines;
    std::string fault;
    if (!FindBlock(PartText(part), &lines, &fault)) continue;
    if (!fault.empty()) {
      if (broken.empty()) broken = fault;
      continue;
    }
    if (std::find(blocks.begin(), blocks.end(), lines) == blocks.end())
      blocks.push_back(std::move(lines));
  }
  g_mime_part_iter_free(iter);
  if (blocks.size() > 1) {
    *why = "it holds " + std::to_string(blocks.size()) + " different field blocks";
    return false;
  }
  if (blocks.empty()) {
    *why = broken.empty() ? "it is no registration: no >BeginFields block in it" : broken;
    return false;
  }
  *block = std::move(blocks.front());
  return true;
}

}  // namespace

void StartMimeLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

MailReading ReadRegistrationMail(std::string_view bytes) {
  StartMimeLibrary();
  MailReading reading;
  if (bytes.size() > kLargestMessage) {
    reading.why = "it is larger than " + std::to_string(kLargestMessage / (1024 * 1024)) + " MiB";
    return reading;
  }
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) {
    reading.why = "it is no mail message";
    return reading;
  }
  ReadHeaders(message.get(), &reading);
  std::vector<std::string> block;
  if (!CollectBlock(message.get(), &block, &reading.why)) return reading;
  Registration& r = reading.taken;
  if (!TakeRecords(block, &r, &reading.why)) {
    r = Registration();
    return reading;
  }
  r.channel = kChannelEmail;
  r.recordType = "Register";
  r.sender = reading.sender;
  r.messageId = reading.messageId;
  reading.registration = true;
  return reading;
}

}  // namespace velko::service::mail
