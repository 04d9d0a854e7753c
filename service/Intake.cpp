#include "service/Intake.h"

#include "formats/FieldRecord.h"

namespace velko::service {
namespace {

std::optional<std::string> Last(const std::vector<StoredRecord>& records, std::string_view tag) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->tag == tag) return it->value;
  }
  return std::nullopt;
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
