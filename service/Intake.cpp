#include "service/Intake.h"

#include <algorithm>
#include <string_view>

#include "formats/FieldRecord.h"
#include "formats/ProductProfile.h"

using namespace velko::formats;

namespace velko::service {
namespace {

// Searches from the back, so the latest of repeated tags wins.
std::optional<std::string> Last(const std::vector<StoredRecord>& records, std::string_view tag) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->tag == tag) return it->value;
  }
  return std::nullopt;
}

// The record type packet as the wizard writes it: the record TYPE alone,
// with no end record after it, the zero byte of its value (at most 255
// bytes) the payload's last byte.
bool LoneTypeRecord(const PacketBuffer& packet, std::vector<StoredRecord>* records) {
  constexpr std::string_view kHead = "TYPE:";
  const int32_t size = packet.Length() - PacketBuffer::kHeaderSize - PacketBuffer::kChecksumSize;
  if (packet.PacketType() != PacketBuffer::kData || size < static_cast<int32_t>(kHead.size()) + 1)
    return false;
  const std::string_view payload(
      reinterpret_cast<const char*>(packet.Data()) + PacketBuffer::kHeaderSize,
      static_cast<std::size_t>(size));
  const std::size_t valueLength = payload.size() - kHead.size() - 1;
  if (payload.substr(0, kHead.size()) != kHead || payload.find('\0') != payload.size() - 1 ||
      valueLength > static_cast<std::size_t>(kFieldValueMax)) {
    return false;
  }
  records->push_back({"TYPE", std::string(payload.substr(kHead.size(), valueLength))});
  return true;
}

}  // namespace

bool ReadRun(const PacketBuffer& packet, std::vector<StoredRecord>* records, std::string* why) {
  records->clear();
  FieldList list;
  if (!ReadRecords(&packet, nullptr, &list, 0, RunRules::kStrict, why)) return false;
  records->reserve(static_cast<std::size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i)
    records->push_back({list.At(i).TagText(), list.At(i).Text()});
  return true;
}

const std::vector<std::vector<StoredRecord>>& ShippedProducts() {
  static const std::vector<std::vector<StoredRecord>> products = [] {
    FieldList identity;
    StonewardenProfile().SetIdentityFields(identity);
    std::vector<StoredRecord> records;
    for (int i = 0; i < identity.Count(); ++i)
      records.push_back({identity.At(i).TagText(), identity.At(i).Text()});
    return std::vector<std::vector<StoredRecord>>{records};
  }();
  return products;
}

bool Intake::Check(const PacketBuffer& packet, std::string* why) const {
  std::vector<StoredRecord> records;
  return Read(packet, &records, why);
}

bool Intake::Vouches(const PacketBuffer& packet) const {
  std::vector<StoredRecord> records;
  std::string why;
  if (!Read(packet, &records, &why)) return false;
  if (step_ == Step::kRecordType) return true;
  if (step_ != Step::kSecondPacket || records.empty() || records.front().tag != "MFGR")
    return false;
  const auto& shipped = ShippedProducts();
  return std::find(shipped.begin(), shipped.end(), records) != shipped.end();
}

bool Intake::Read(const PacketBuffer& packet, std::vector<StoredRecord>* records,
                  std::string* why) const {
  records->clear();
  switch (step_) {
    case Step::kComplete:
      *why = "the registration was complete";
      return false;
    case Step::kSecondPacket:
    case Step::kFields:
      return ReadRun(packet, records, why);
    case Step::kRecordType:
      break;
  }
  if (!LoneTypeRecord(packet, records) && !ReadRun(packet, records, why)) return false;
  if (records->empty() || records->front().tag != "TYPE") {
    *why = "the record type packet does not start with a TYPE record";
    records->clear();
    return false;
  }
  // The wizard sends the one record, and only these two types.
  if (records->size() != 1 ||
      (records->front().value != "Register" && records->front().value != "Order")) {
    *why = "the record type packet is not the one record TYPE with \"Register\" or \"Order\"";
    records->clear();
    return false;
  }
  return true;
}

bool Intake::Take(const PacketBuffer& packet, std::string* why) {
  std::vector<StoredRecord> records;
  if (!Read(packet, &records, why)) {
    if (step_ != Step::kComplete) {
      step_ = Step::kComplete;
      taken_ = {};
    }
    return false;
  }
  switch (step_) {
    case Step::kRecordType:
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
