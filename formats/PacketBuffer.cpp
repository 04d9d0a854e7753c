#include "formats/PacketBuffer.h"

#include <algorithm>
#include <cstring>

#include "formats/ByteOrder.h"

namespace velko::formats {

namespace {

uint16_t Sum(const unsigned char* begin, const unsigned char* end) {
  uint32_t sum = 0;
  for (const unsigned char* p = begin; p < end; ++p) sum += *p;
  return static_cast<uint16_t>(sum & 0xFFFFu);
}

}  // namespace

bool PacketBuffer::ParseHead(const unsigned char* head, uint32_t* length) {
  *length = ReadBig32(head + kLengthOffset);
  return head[0] == kStartByte && head[1] == kSecondStartByte;
}

PacketBuffer::PacketBuffer(unsigned char type) {
  StartPacket(type);
}

PacketBuffer::~PacketBuffer() = default;

void PacketBuffer::Clear() {
  bytes_.clear();
  length_ = 0;
  highest_index_ = -1;
  check_appended_ = false;
}

void PacketBuffer::StartPacket(unsigned char type) {
  // Keeps the allocation: a buffer built again grows only past what it
  // held before. What the new packet holds ends at PacketEnd().
  length_ = 0;
  highest_index_ = -1;
  check_appended_ = false;
  ++sequence_;
  if (sequence_ > kMaxSequence) sequence_ = 1;
  const unsigned char header[kHeaderSize] = {
      kStartByte, kSecondStartByte, 0x00, 0x00, 0x00, 0x00, static_cast<unsigned char>(sequence_),
      type};
  Append(header, kHeaderSize);
}

void PacketBuffer::Append(const void* bytes, int n) {
  if (n <= 0 || bytes == nullptr) return;
  const std::size_t end = static_cast<std::size_t>(length_) + static_cast<std::size_t>(n);
  // Only ever grows: after a restart or a rewind, bytes are overwritten in place from length_ on.
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + length_, bytes, static_cast<std::size_t>(n));
  length_ = static_cast<int32_t>(end);
  highest_index_ = std::max(highest_index_, length_ - 1);
}

void PacketBuffer::AppendByte(unsigned char byte) {
  Append(&byte, 1);
}

void PacketBuffer::FinishPacket() {
  if (length_ < 6) return;
  unsigned char sum[kChecksumSize];
  WriteBig16(sum, Sum(bytes_.data() + 6, bytes_.data() + length_));
  Append(sum, kChecksumSize);
  check_appended_ = true;
  WriteBig32(bytes_.data() + kLengthOffset, static_cast<uint32_t>(length_ - kHeaderSize));
}

uint16_t PacketBuffer::Checksum() const {
  if (length_ <= 6) return 0;
  int32_t end = length_;
  if (check_appended_) end -= kChecksumSize;
  // Checked again because leaving out the checksum can bring the end down to 6 or below.
  if (end <= 6) return 0;
  return Sum(bytes_.data() + 6, bytes_.data() + end);
}

bool PacketBuffer::IsValidPacket(bool requireData) const {
  // The header and a checksum of its own: with less (a length field below
  // 2) the bytes taken for the checksum would be the sequence and type.
  if (length_ < kHeaderSize + kChecksumSize) return false;
  if (requireData && bytes_[7] != kData) return false;
  // Added in 64 bits, since a received field of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and
  // could match a short packet.
  if (static_cast<uint64_t>(LengthField()) + kHeaderSize != static_cast<uint64_t>(length_)) {
    return false;
  }
  // The checksum is taken as appended whatever the flag says.
  const uint16_t sum = Sum(bytes_.data() + 6, bytes_.data() + length_ - kChecksumSize);
  return sum == StoredChecksum();
}

uint32_t PacketBuffer::LengthField() const {
  if (length_ <= 5) return 0;
  return ReadBig32(bytes_.data() + kLengthOffset);
}

uint16_t PacketBuffer::StoredChecksum() const {
  if (length_ < kChecksumSize) return 0;
  return ReadBig16(bytes_.data() + length_ - kChecksumSize);
}

unsigned char PacketBuffer::PacketSequence() const {
  return length_ > 6 ? bytes_[6] : 0;
}

unsigned char PacketBuffer::PacketType() const {
  return length_ > 7 ? bytes_[7] : 0;
}

void PacketBuffer::SetLength(int32_t n) {
  length_ = std::clamp(n, int32_t{0}, Size());
  // Taking the maximum lets SetLength(0) rewind the cursor without losing the packet's end.
  highest_index_ = std::max(highest_index_, length_ - 1);
}

void PacketBuffer::SizeTo(int32_t n) {
  bytes_.resize(static_cast<std::size_t>(std::max(n, int32_t{0})), 0);
  length_ = std::min(length_, Size());
  // Shrinking cuts off the packet's end as well, so PacketEnd() never exceeds the bytes held; size
  // 0 gives -1.
  highest_index_ = std::min(highest_index_, Size() - 1);
}

}  // namespace velko::formats
