#include "formats/FormCode.h"

#include <cstring>

#include "formats/PacketBuffer.h"

std::string FormCodePayload(const std::vector<const FieldRecord*>& rows) {
  FieldList list;
  for (const FieldRecord* row : rows) list.Set(row->GetTag(), *row);
  PacketBuffer packet(PacketBuffer::kData);
  WriteRecords(&packet, &list, 0);
  packet.FinishPacket();
  std::string payload(kFormCodeMagic, kFormCodeMagicSize);
  payload.append(reinterpret_cast<const char*>(packet.Data()),
                 static_cast<size_t>(packet.Length()));
  return payload;
}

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
  const std::string_view bytes = payload.substr(kFormCodeMagicSize);
  // The largest packet a page could carry: every record at its longest.
  if (bytes.size() > 1u << 20) return refuse("the code's packet is longer than any page holds");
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
