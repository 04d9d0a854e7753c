#include "formats/FormCode.h"

#include <zlib.h>

#include <cstring>

#include "formats/PacketBuffer.h"

namespace velko::formats {

std::string FormCodePayload(const std::vector<const FieldRecord*>& rows) {
  FieldList list;
  for (const FieldRecord* row : rows) list.Set(row->GetTag(), *row);
  PacketBuffer packet(PacketBuffer::kData);
  WriteRecords(&packet, &list, 0);
  packet.FinishPacket();
  uLongf size = compressBound(static_cast<uLong>(packet.Length()));
  std::string payload(kFormCodeMagicSize + size, '\0');
  std::memcpy(payload.data(), kFormCodeMagic, kFormCodeMagicSize);
  if (compress2(reinterpret_cast<Bytef*>(payload.data() + kFormCodeMagicSize), &size,
                packet.Data(), static_cast<uLong>(packet.Length()), Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  payload.resize(kFormCodeMagicSize + size);
  return payload;
}

namespace {

// The zlib stream `in` inflated, at most `limit` bytes; false when it is
// damaged, incomplete or larger.
bool Inflate(std::string_view in, size_t limit, std::string* out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  out->assign(limit + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  const int status = inflate(&z, Z_FINISH);
  const size_t produced = out->size() - z.avail_out;
  const bool whole = status == Z_STREAM_END && produced <= limit && z.avail_in == 0;
  inflateEnd(&z);
  out->resize(whole ? produced : 0);
  return whole;
}

}  // namespace

bool ReadFormCode(std::string_view payload, FieldList* rows, std::string* why) {
  rows->RemoveAll();
  const auto refuse = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (payload.size() < kFormCodeMagicSize ||
      std::memcmp(payload.data(), kFormCodeMagic, kFormCodeMagicSize) != 0) {
    return refuse("the code is not one of a registration form");
  }
  if (payload.size() - kFormCodeMagicSize > kFormCodeMaxPacket) {
    return refuse("the code is longer than any page's rows");
  }
  std::string bytes;
  if (!Inflate(payload.substr(kFormCodeMagicSize), kFormCodeMaxPacket, &bytes)) {
    return refuse("the code's rows do not inflate (damaged, cut short or too long)");
  }
  PacketBuffer packet(PacketBuffer::kData);
  packet.Clear();
  packet.SizeTo(static_cast<int32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(packet.Data(), bytes.data(), bytes.size());
  packet.SetLength(static_cast<int32_t>(bytes.size()));
  packet.SetCheckAppended(true);
  uint32_t length = 0;
  if (bytes.size() < PacketBuffer::kHeaderSize ||
      !PacketBuffer::ParseHead(packet.Data(), &length) || !packet.IsValidPacket(true)) {
    return refuse("the code's packet is not whole (its length or checksum is wrong)");
  }
  std::string reason;
  if (!ReadRecords(&packet, nullptr, rows, 0, RunRules::kStrict, &reason)) {
    if (why) *why = "the code's record run is refused: " + reason;
    return false;
  }
  return true;
}

}  // namespace velko::formats
