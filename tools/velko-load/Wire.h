// The bytes of the packet exchange, written here from the wire format
// alone (nothing of the kit's own packet buffer or exchanger), so a caller
// built on them checks the service against the format itself.
//
// A packet: 01 00, the big-endian 32-bit count of the bytes after the
// 8-byte header (payload + 2), the sequence number, the type ('D', 'Y',
// 'N'), the payload, and the 16-bit sum of the bytes from the sequence
// number to the end of the payload, high byte first. A record run: each
// record as tag (4 bytes), ':', value, 00, then the end record ZZZZ.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velko::load {

// The largest length field a caller takes from the service.
inline constexpr uint32_t kLargestLength = 65536;

struct Record {
  std::string tag;  // 4 bytes
  std::string value;
  bool operator==(const Record&) const = default;
};

// A whole packet of `type` around `payload`.
std::string WirePacket(char type, std::string_view payload, int sequence = 1);

// The acknowledgement and the negative acknowledgement (also the start
// signal), as a fresh buffer writes them: sequence 1, no payload.
const std::string& AckPacket();
const std::string& NakPacket();

// The records back to back, closed by the 8-byte end record.
std::string RecordRun(const std::vector<Record>& records);

// What a received packet holds.
struct Received {
  char type = 0;
  int sequence = 0;
  std::string payload;
  bool valid = false;  // length field and checksum agree with the bytes
};

// Takes one packet from the front of `bytes`: 1 when one was taken into
// *out (removed from bytes), 0 when more bytes are needed, -1 when the
// front of bytes is no packet header (not 01 00, or a length field above
// kLargestLength or below 2).
int TakePacket(std::string* bytes, Received* out);

// The registration a test or benchmark caller sends: the record type
// packet ("Register"), the product information (the identity records of
// the product profile) and the fields, whose first name and last name
// make the call recognisable in the store. Returns the three payloads'
// records; RegistrationPackets turns them into packets.
struct Registration {
  std::vector<Record> type;
  std::vector<Record> product;
  std::vector<Record> fields;
};
Registration SampleRegistration(const std::string& firstName, const std::string& lastName);
// The three data packets of the registration, sequences 2, 1 and 3 as the
// wizard's buffers number them.
std::vector<std::string> RegistrationPackets(const Registration& registration);

}  // namespace velko::load
