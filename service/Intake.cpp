/*
 * Splits a received packet into tagged records and carries a registration through two or three
 * packets. Take has ReadRun check the whole packet first, then lets the current step decide which
 * part of taken_ receives the records and which step follows. Success and refusal both end in
 * kComplete, after which Take accepts nothing more, so Take's result, not Complete(), tells them
 * apart.
 */
#include "service/Intake.h"

#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace velko::service {
namespace {

constexpr char kEndTag[] = "ZZZZ";

// Searches from the back, so the latest of repeated tags wins.
std::optional<std::string> Last(const std::vector<StoredRecord>& records, std::string_view tag) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->tag == tag) return it->value;
  }
  return std::nullopt;
}

}  // namespace

// On failure, records may still hold those read before the bad one; use them only after true.
bool ReadRun(const PacketBuffer& packet, std::vector<StoredRecord>* records, std::string* why) {
  records->clear();
  // Checked before the subtraction below, which is unsigned and would wrap on a packet shorter
  // than its header and checksum.
  if (packet.Length() < PacketBuffer::kHeaderSize + PacketBuffer::kChecksumSize ||
      packet.PacketType() != PacketBuffer::kData) {
    *why = "it is no data packet";
    return false;
  }
  const auto* data = reinterpret_cast<const char*>(packet.Data());
  const std::size_t end = static_cast<std::size_t>(packet.Length()) - PacketBuffer::kChecksumSize;
  std::size_t at = PacketBuffer::kHeaderSize;
  std::unordered_set<uint32_t> tags;
  for (;;) {
    if (at + 4 > end) {
      *why = "its record run has no end record";
      return false;
    }
    for (std::size_t i = at; i < at + 4; ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      if (byte < 0x20 || byte > 0x7E) {
        *why = "the record at byte " + std::to_string(at) +
               " has a tag that is not four printable characters";
        return false;
      }
    }
    if (std::memcmp(data + at, kEndTag, 4) == 0) {
      const std::string_view rest(data + at + 4, end - at - 4);
      // The lengths are explicit because the literals contain zero bytes, where a plain C string
      // would end. Comparing all of rest also refuses bytes after the end record.
      if (rest == std::string_view(":\0", 2) || rest == std::string_view("::\0\0", 4)) return true;
      *why = "the end record at byte " + std::to_string(at) +
             " is neither ZZZZ:00 nor ZZZZ::00 00 closing the packet";
      return false;
    }
    if (at + 5 > end || data[at + 4] != ':') {
      *why = "the record at byte " + std::to_string(at) + " has no ':' after its tag";
      return false;
    }
    const std::size_t valueStart = at + 5;
    const std::size_t room = end - valueStart;
    // 256 bytes cover the longest value, 255, plus its zero. With less room the search stops at
    // the payload's end, and with none it finds nothing.
    const void* zero = std::memchr(data + valueStart, 0, room < 256 ? room : 256);
    if (!zero) {
      *why =
          room < 256
              ? "the record at byte " + std::to_string(at) + " runs past the end of the packet"
              : "the record at byte " + std::to_string(at) + " has a value longer than 255 bytes";
      return false;
    }
    const std::size_t length =
        static_cast<std::size_t>(static_cast<const char*>(zero) - (data + valueStart));
    uint32_t tag = 0;
    std::memcpy(&tag, data + at, 4);
    if (!tags.insert(tag).second) {
      *why = "the record at byte " + std::to_string(at) + " repeats the tag " +
             std::string(data + at, 4);
      return false;
    }
    records->push_back({std::string(data + at, 4), std::string(data + valueStart, length)});
    // Skips the zero byte: counted from its own start, TYPE:Order has its value at 5 with length
    // 5, so the next record starts at 11.
    at = valueStart + length + 1;
  }
}

bool Intake::Take(const PacketBuffer& packet, std::string* why) {
  std::vector<StoredRecord> records;
  if (step_ == Step::kComplete) {
    *why = "the registration was complete";
    return false;
  }
  // A malformed run also discards what earlier packets gave.
  if (!ReadRun(packet, &records, why)) {
    step_ = Step::kComplete;
    taken_ = {};
    return false;
  }
  switch (step_) {
    case Step::kRecordType:
      if (records.empty() || records.front().tag != "TYPE") {
        *why = "the record type packet does not start with a TYPE record";
        step_ = Step::kComplete;
        return false;
      }
      // The wizard sends the one record, and only these two types.
      if (records.size() != 1 ||
          (records.front().value != "Register" && records.front().value != "Order")) {
        *why = "the record type packet is not the one record TYPE with \"Register\" or \"Order\"";
        step_ = Step::kComplete;
        return false;
      }
      taken_.recordType = records.front().value;
      taken_.typeRecords = std::move(records);
      step_ = Step::kSecondPacket;
      return true;
    case Step::kSecondPacket:
      // The records are moved only inside this branch, so the fallthrough still has them. A run
      // holding just the end record counts as fields.
      if (!records.empty() && records.front().tag == "MFGR") {
        taken_.productRecords = std::move(records);
        step_ = Step::kFields;
        return true;
      }
      [[fallthrough]];
    case Step::kFields:
      taken_.fields = std::move(records);
      // The codes come from the product information; a caller without one
      // may carry them among its fields.
      taken_.manufacturer = Lookup("MFGR").value_or("");
      taken_.product = Lookup("PROD").value_or("");
      // Lookup prefers the fields, so the product information is applied on top: with PROD "A" in
      // the fields and "B" here, the product ends as "B".
      if (auto v = Last(taken_.productRecords, "MFGR")) taken_.manufacturer = *v;
      if (auto v = Last(taken_.productRecords, "PROD")) taken_.product = *v;
      step_ = Step::kComplete;
      return true;
    case Step::kComplete:
      break;
  }
  return false;
}

const char* Intake::StepName() const {
  switch (step_) {
    case Step::kRecordType:
      return "the record type";
    case Step::kSecondPacket:
      return "the product information or the fields";
    case Step::kFields:
      return "the fields";
    case Step::kComplete:
      break;
  }
  return "the reply";
}

std::optional<std::string> Intake::Lookup(std::string_view tag) const {
  if (auto v = Last(taken_.fields, tag)) return v;
  if (auto v = Last(taken_.productRecords, tag)) return v;
  return Last(taken_.typeRecords, tag);
}

}  // namespace velko::service
