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
// A record run is taken strictly (ReadRecords with RunRules::kStrict, the
// one reader of a run, says what that refuses). The record type packet is
// the one record TYPE with "Register" or "Order", alone (the wizard lets
// the record write itself into the packet) or closed by either end record.
// Anything else is refused: no registration is kept from it. The session
// asks Check before it acknowledges a packet, so a refused packet is
// answered 'N' and never 'Y'; the caller sends it again and, refused each
// time, sees its call fail. Records are kept in the order received.
//
// Damage that cancels out in the packet's sum can pass these rules too,
// except where the rules leave a packet one of a few known contents:
// Vouches says which packets those are, so that only the others wait for
// a confirming copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/PacketBuffer.h"
#include "service/store/RegistrationStore.h"

namespace velko::service {

// The records of the run in a received data packet, in order, read by the
// strict rules. False with the reason when the run is malformed or has no
// end record; records is then empty.
bool ReadRun(const formats::PacketBuffer& packet, std::vector<StoredRecord>* records,
             std::string* why);

// The product information of the products the maker ships, each as the
// records its wizard sends: this build's product (product/Product.h).
const std::vector<std::vector<StoredRecord>>& ShippedProducts();

class Intake {
 public:
  enum class Step { kRecordType, kSecondPacket, kFields, kComplete };

  // Whether Take would take the packet now, with the reason when not;
  // nothing changes.
  bool Check(const formats::PacketBuffer& packet, std::string* why) const;
  // Whether the rules alone vouch for a packet that Check passes, so that
  // no second copy need confirm it: the record type packet (one of two
  // words, and damage that passes the sum cannot turn one into the other),
  // and product information that is, record for record, one of the
  // products the maker ships. Never the fields: a letter changed reads as
  // well as the one sent.
  bool Vouches(const formats::PacketBuffer& packet) const;
  // Takes the next packet the exchange accepted. False with the reason
  // when it is not what this step expects; the intake is then over.
  bool Take(const formats::PacketBuffer& packet, std::string* why);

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
  // The packet's records by the rules of the step under way.
  bool Read(const formats::PacketBuffer& packet, std::vector<StoredRecord>* records,
            std::string* why) const;

  Step step_ = Step::kRecordType;
  Registration taken_;
};

}  // namespace velko::service
