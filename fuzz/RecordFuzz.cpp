// Arbitrary bytes as a received packet: checking it and reading its record
// run (by both rules) must stay inside the bytes held, a run the strict
// rules take must read the same by the lenient ones, and a run read back
// must survive being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/FieldRecord.h"
#include "formats/OutputSink.h"
#include "formats/PacketBuffer.h"

using namespace velko::formats;

namespace {

class CountingSink : public OutputSink {
 public:
  void Clear() override { bytes = 0; }
  void Output(const void* data, int count) override {
    // Copy every byte so AddressSanitizer sees a bad pointer or count (one
    // checked copy, not an instrumented loop over each byte).
    last.assign(static_cast<const char*>(data), static_cast<std::size_t>(count));
    bytes += static_cast<std::size_t>(count);
  }
  std::size_t bytes = 0;
  std::string last;
};

bool SameList(const FieldList& a, const FieldList& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i) {
    if (!a.At(i).HasTag(b.At(i).GetTag()) || !(a.At(i) == b.At(i))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The first byte chooses the filter (0x03), whether the packet must be a
  // data packet (0x40), whether the checksum counts as appended (0x80) and
  // whether the packet is hex dumped as the exchange traces it (0x20: the
  // dump does the same whatever the bytes are, so half the inputs test it);
  // the rest is the packet.
  const uint8_t control = data[0];
  ++data;
  --size;

  PacketBuffer packet;
  packet.Clear();
  packet.SizeTo(static_cast<int32_t>(size));
  if (size > 0) std::memcpy(packet.Data(), data, size);
  packet.SetLength(static_cast<int32_t>(size));
  packet.SetCheckAppended(control & 0x80);

  const bool valid = packet.IsValidPacket(control & 0x40);
  if (packet.CheckAppended() != static_cast<bool>(control & 0x80)) std::abort();
  (void)valid;
  (void)packet.LengthField();
  (void)packet.StoredChecksum();
  (void)packet.Checksum();

  CountingSink trace;
  FieldList list;
  const bool closed = ReadRecords(&packet, &trace, &list, control & 0x03);
  if (packet.Length() != static_cast<int32_t>(size)) std::abort();

  // The strict rules take only runs the lenient ones read to their end
  // record, and read them the same; a refused run leaves nothing.
  FieldList strict;
  std::string why;
  if (ReadRecords(&packet, nullptr, &strict, control & 0x03, RunRules::kStrict, &why)) {
    if (!closed || !SameList(list, strict)) std::abort();
  } else if (strict.Count() != 0 || why.empty()) {
    std::abort();
  }

  PacketBuffer again;
  WriteRecords(&again, &list, 0);
  again.FinishPacket();
  if (!again.IsValidPacket(true)) std::abort();
  FieldList reread;
  if (!ReadRecords(&again, nullptr, &reread, 0)) std::abort();
  if (!SameList(list, reread)) std::abort();

  if (control & 0x20) {
    HexDumpSink dump(&trace);
    dump.Dump("Rcvd", packet.Data(), packet.Length(), 0);
  }
  return 0;
}
