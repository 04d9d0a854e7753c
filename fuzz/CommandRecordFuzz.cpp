// Arbitrary bytes as the payload of a reply: the decoding reader and the
// wizard's in-place reader stop at the same record, neither reads past the
// packet, and every record decoded writes back to its own bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/CommandRecord.h"
#include "formats/PacketBuffer.h"

using namespace velko::formats;

namespace {

// Reads every byte of a view, so one outside the packet is seen.
unsigned Touch(std::string_view bytes) {
  unsigned sum = 0;
  for (char ch : bytes) sum += static_cast<unsigned char>(ch);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  CommandReader reader(data, size);
  Command c;
  size_t decoded = 0;
  std::string rewritten;
  while (reader.Next(&c)) {
    ++decoded;
    if (!AppendCommand(rewritten, c)) std::abort();
  }
  if (rewritten.size() != reader.Offset() ||
      (size > 0 && std::memcmp(rewritten.data(), data, rewritten.size()) != 0)) {
    std::abort();
  }

  PacketBuffer reply;
  reply.Append(data, static_cast<int>(size));
  reply.FinishPacket();
  reply.SetLength(0);
  unsigned char* record = nullptr;
  size_t walked = 0;
  while (NextCommand(&reply, &record)) {
    ++walked;
    const int number = LookupCommand(record);
    if (number != kUnknownCommand) {
      for (int i = 0; i < CommandAt(number).integers; ++i) (void)CommandInteger(record, i);
      switch (CommandAt(number).parameter) {
        case CommandParameter::kValue:
          (void)Touch(CommandValue(record));
          break;
        case CommandParameter::kText:
          (void)Touch(CommandText(record));
          break;
        case CommandParameter::kPicture:
          (void)Touch(CommandPicture(record));
          break;
        case CommandParameter::kNone:
          break;
      }
    }
  }
  if (walked != decoded) std::abort();
  return 0;
}
