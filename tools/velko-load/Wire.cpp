#include "tools/velko-load/Wire.h"

#include "formats/ByteOrder.h"

using namespace velko::formats;

namespace velko::load {

std::string WirePacket(char type, std::string_view payload, int sequence) {
  std::string p = {'\x01', '\x00'};
  AppendBig32(p, static_cast<uint32_t>(payload.size() + 2));
  p += static_cast<char>(sequence);
  p += type;
  p.append(payload);
  unsigned sum = 0;
  for (std::size_t i = 6; i < p.size(); ++i) sum += static_cast<unsigned char>(p[i]);
  AppendBig16(p, static_cast<uint16_t>(sum & 0xFFFF));
  return p;
}

const std::string& AckPacket() {
  static const std::string ack = WirePacket('Y', "");
  return ack;
}

const std::string& NakPacket() {
  static const std::string nak = WirePacket('N', "");
  return nak;
}

std::string RecordRun(const std::vector<Record>& records) {
  std::string run;
  for (const Record& r : records) {
    run += r.tag;
    run += ':';
    run += r.value;
    run += '\0';
  }
  // The explicit count of 8 keeps the two zero bytes, which a plain C string would drop.
  return run + std::string("ZZZZ::\0\0", 8);
}

int TakePacket(std::string* bytes, Received* out) {
  const std::string& b = *bytes;
  if (b.empty()) return 0;
  if (static_cast<unsigned char>(b[0]) != 0x01) return -1;
  if (b.size() < 2) return 0;
  if (b[1] != 0x00) return -1;
  if (b.size() < 6) return 0;
  const uint32_t length = ReadBig32(b.data() + 2);
  if (length < 2 || length > kLargestLength) return -1;
  const std::size_t whole = std::size_t{length} + 8;
  if (b.size() < whole) return 0;
  unsigned sum = 0;
  for (std::size_t i = 6; i < whole - 2; ++i) sum += static_cast<unsigned char>(b[i]);
  const unsigned stored = ReadBig16(b.data() + whole - 2);
  out->sequence = static_cast<unsigned char>(b[6]);
  out->type = b[7];
  out->payload = b.substr(8, length - 2);
  out->valid = (sum & 0xFFFF) == stored;
  bytes->erase(0, whole);
  return 1;
}

Registration SampleRegistration(const std::string& firstName, const std::string& lastName) {
  Registration r;
  r.type = {{"TYPE", "Register"}};
  r.product = {{"MFGR", "NDRW"},
               {"PROD", "KVRA"},
               {"VERS", "0305"},
               {"VRST", "0100"},
               {"PRNM", "Stonewarden Special Edition"},
               {"RgVr", "W80521"},
               {"BlVr", "W80612"},
               {"mFNM", "Lumbervale"}};
  r.fields = {{"PCOD", "PRKD771"},
              {"OEMM", "Oxbrin"},
              {"FNAM", firstName},
              {"LNAM", lastName},
              {"COMP", "Harrowgate Instruments"},
              {"ADR1", "14 Quarry Lane"},
              {"CITY", "Bonn"},
              {"STAT", ""},
              {"ZIPC", "53111"},
              {"CNTR", "Germany"},
              {"PHON", "+49 228 555 0142"},
              {"EMAL", "buyer@example.org"},
              {"OSY1", "1"},
              {"CmDv", "COM2:"},
              {"dlpr", ""}};
  return r;
}

std::vector<std::string> RegistrationPackets(const Registration& registration) {
  return {WirePacket('D', RecordRun(registration.type), 2),
          WirePacket('D', RecordRun(registration.product), 1),
          WirePacket('D', RecordRun(registration.fields), 3)};
}

}  // namespace velko::load
