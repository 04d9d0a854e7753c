#include "service/Intake.h"

#include <cstring>

namespace velko::service {
namespace {

constexpr char kEndTag[] = "ZZZZ";

std::optional<std::string> Last(const std::vector<StoredRecord>& records, std::string_view tag) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->tag == tag) return it->value;
  }
  return std::nullopt;
}

}  // namespace

bool ReadRun(const PacketBuffer& packet, std::vector<StoredRecord>* records, std::string* why) {
  records->clear();
  if (packet.Length() < PacketBuffer::kHeaderSize + PacketBuffer::kChecksumSize ||
      packet.PacketType() != PacketBuffer::kData) {
    *why = "it is no data packet";
    return false;
  }
  const auto* data = reinterpret_cast<const char*>(packet.Data());
  const std::size_t end = static_cast<std::size_t>(packet.Length()) - PacketBuffer::kChecksumSize;
  std::size_t at = PacketBuffer::kHeaderSize;
  for (;;) {
    if (at + 4 > end) {
      *why = "its record run has no end record";
      return false;
    }
    if (std::memcmp(data + at, kEndTag, 4) == 0) return true;
    if (at + 5 > end || data[at + 4] != ':') {
      *why = "the record at byte " + std::to_string(at) + " has no ':' after its tag";
      return false;
    }
    const std::size_t valueStart = at + 5;
    const std::size_t room = end - valueStart;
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
    records->push_back({std::string(data + at, 4), std::string(data + valueStart, length)});
    at = valueStart + length + 1;
  }
}

bool Intake::Take(const PacketBuffer& packet, std::string* why) {
  std::vector<StoredRecord> records;
  if (step_ == Step::kComplete) {
    *why = "the registration was complete";
    return false;
  }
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
      taken_.recordType = records.front().value;
      taken_.typeRecords = std::move(records);
      step_ = Step::kSecondPacket;
      return true;
    case Step::kSecondPacket:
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
