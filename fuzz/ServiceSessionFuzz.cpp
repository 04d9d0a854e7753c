// A caller's packets as the service takes them: the fuzz input is cut into
// packets (two length bytes before each); every packet the exchange would
// accept is judged by the intake (one it refuses is asked for again, as
// the session does) and taken, and a complete registration gets its reply
// rendered. Nothing may read past a packet, and what the intake keeps must
// be exactly the records of the run it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/ByteOrder.h"
#include "formats/CommandRecord.h"
#include "formats/PacketBuffer.h"
#include "service/Intake.h"
#include "service/replies/ReplyScript.h"

using namespace velko::formats;

namespace {

const velko::service::ReplyScript& Script() {
  static const velko::service::ReplyScript script = [] {
    velko::service::ReplyScript s;
    velko::service::ScriptError error;
    if (!velko::service::CompileScript("SETF FNAM \"{FNAM}{LNAM}\"\n"
                                       "TXTL ____ 1 2 3 4 0 \"{PROD} {TYPE} {CITY}\"\n"
                                       "TCMD ____ \"MakeItAnOrder{PCOD}\"\n",
                                       "fuzz.reply", ".", &s, &error)) {
      std::abort();
    }
    return s;
  }();
  return script;
}

std::string Encode(const std::vector<velko::service::StoredRecord>& records) {
  std::string run;
  for (const auto& r : records) run += r.tag + ":" + r.value + std::string(1, '\0');
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velko::service::Intake intake;
  size_t at = 0;
  while (at + 2 <= size && !intake.Complete()) {
    const size_t n = std::min<size_t>(ReadBig16(data + at), size - at - 2);
    at += 2;
    PacketBuffer packet;
    packet.Clear();
    packet.SizeTo(static_cast<int32_t>(n));
    if (n > 0) std::memcpy(packet.Data(), data + at, n);
    packet.SetLength(static_cast<int32_t>(n));
    packet.SetCheckAppended(true);
    at += n;
    if (!packet.IsValidPacket(true)) continue;  // the exchange asks again

    std::vector<velko::service::StoredRecord> records;
    std::string why;
    const bool run = velko::service::ReadRun(packet, &records, &why);
    const auto step = intake.Next();
    const bool recordType = step == velko::service::Intake::Step::kRecordType;
    const bool checked = intake.Check(packet, &why);
    if (intake.Next() != step) std::abort();  // Check takes nothing
    if (checked != run && !recordType) {
      std::abort();  // past the first packet only the run decides
    }
    if (run) {
      // The records kept are the run's bytes up to its end record.
      const std::string encoded = Encode(records);
      if (encoded.size() + 4 > static_cast<size_t>(packet.Length()) - 10 ||
          std::memcmp(packet.Data() + 8, encoded.data(), encoded.size()) != 0 ||
          std::memcmp(packet.Data() + 8 + encoded.size(), "ZZZZ", 4) != 0) {
        std::abort();
      }
    }
    // Refused: answered 'N', and the caller sends it again. What Check
    // passes is taken.
    if (!checked) continue;
    if (!intake.Take(packet, &why)) std::abort();
    if (recordType) {
      // The one record, alone or before the end record.
      const std::string encoded = Encode(intake.Taken().typeRecords);
      const size_t payload = static_cast<size_t>(packet.Length()) - 10;
      if (encoded.size() > payload ||
          std::memcmp(packet.Data() + 8, encoded.data(), encoded.size()) != 0 ||
          (encoded.size() != payload &&
           (encoded.size() + 4 > payload ||
            std::memcmp(packet.Data() + 8 + encoded.size(), "ZZZZ", 4) != 0))) {
        std::abort();
      }
    }
  }
  if (!intake.Complete()) return 0;
  const std::string reply = velko::service::RenderReply(
      Script(), [&](std::string_view tag) { return intake.Lookup(tag); });
  if (reply.size() > velko::service::kMaxReplyPayload) std::abort();
  CommandReader reader(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
  Command c;
  int commands = 0;
  while (reader.Next(&c)) ++commands;
  if (reader.Stopped() || commands != 3) std::abort();
  return 0;
}
