// What the service takes from a caller: the record type packet, the
// product information packet when the caller has one, and the field
// packet, each a valid record run closed by its end record. Apart from any
// I/O, so it is tested and fuzzed on bytes alone.
//
// Telling the product information from the fields: the caller sends the
// product information (the product profile's identity records) only when
// it has one, so the second packet may be either. The identity records
// always start with the maker's code, MFGR, and the caller's field packet
// never does (its records start with the offer and page fields), so a
// second packet whose first record is MFGR is the product information and
// a field packet follows; any other second packet is the field packet.
//
// A record run is taken strictly, since the 16-bit sum of the packet lets
// some damage through (two errors that cancel): every record is a tag of
// four printable characters (bytes 0x20 to 0x7E), ':', a value of at most
// 255 bytes and its zero byte, inside the packet's payload; no tag comes
// twice in one packet (each packet is written from one field list, whose
// tags are unique); and the end record, ZZZZ:00 or ZZZZ::00 00, closes the
// payload exactly. The record type packet is the one record TYPE with
// "Register" or "Order". Anything else is refused: no registration is kept
// from it, and the caller, left without a reply, sees its call fail.
// Records are kept in the order received.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/PacketBuffer.h"
#include "service/store/RegistrationStore.h"

namespace velko::service {

// The records of the run in a received data packet, in order. False with
// the reason when the run is malformed or has no end record.
bool ReadRun(const PacketBuffer& packet, std::vector<StoredRecord>* records, std::string* why);

class Intake {
 public:
  enum class Step { kRecordType, kSecondPacket, kFields, kComplete };

  // Takes the next packet the exchange accepted. False with the reason
  // when it is not what this step expects; the intake is then over.
  bool Take(const PacketBuffer& packet, std::string* why);

  Step Next() const { return step_; }
  bool Complete() const { return step_ == Step::kComplete; }
  // The step for the log: "the record type", "the product information or
  // the fields", "the fields".
  const char* StepName() const;

  // What was taken so far (record type, maker and product codes, records).
  const Registration& Taken() const { return taken_; }
  // The value the caller sent under `tag`: the fields first, then the
  // product information, then the record type packet; the last of
  // repeated records counts. nullopt when absent.
  std::optional<std::string> Lookup(std::string_view tag) const;

 private:
  Step step_ = Step::kRecordType;
  Registration taken_;
};

}  // namespace velko::service
