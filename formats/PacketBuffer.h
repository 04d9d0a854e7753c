// PacketBuffer: one packet of the line protocol, built or received.
//
// Wire form (multi-byte numbers big-endian):
//   0  01 00            start bytes
//   2  length (4)       bytes after the 8-byte header = payload + 2
//   6  sequence (1)     1..100, counted per buffer object
//   7  type (1)         'D' data, 'Y' acknowledgement, 'N' negative ack / start signal
//   8  payload (n)
//   8+n checksum (2)    sum of bytes 6 .. end of payload, modulo 65536
//
// Building: construct (or StartPacket) with a type, Append the payload,
// FinishPacket. The length field holds 0 until FinishPacket.
// Receiving: read the kHeadSize bytes that open a packet and ParseHead
// them (the one reader of the start bytes and the length field), Clear,
// SizeTo the expected size, Append the head, fill Data() past it,
// SetLength and SetCheckAppended, then IsValidPacket.
// The command reader rewinds with SetLength(0) and walks the payload up to
// PacketEnd() - 2, using Length() as its cursor. PacketEnd() is the end of
// the packet held, which the allocation is not: a buffer started again
// keeps its allocation, and with it the bytes of a longer packet it held.
//
// The buffer is plain data and knows nothing of the line. Every accessor
// stays inside the allocated bytes: lengths are clamped to [0, Size()].
#pragma once

#include <cstdint>
#include <vector>

namespace velko::formats {

class PacketBuffer {
 public:
  static constexpr unsigned char kData = 'D';
  static constexpr unsigned char kAck = 'Y';
  static constexpr unsigned char kNak = 'N';
  static constexpr unsigned char kStartByte = 0x01;
  static constexpr unsigned char kSecondStartByte = 0x00;
  static constexpr int kLengthOffset = 2;
  // The start bytes and the length field: what a receiver reads first.
  static constexpr int kHeadSize = 6;
  static constexpr int kHeaderSize = 8;
  static constexpr int kChecksumSize = 2;
  static constexpr int kMaxSequence = 100;

  // Reads the kHeadSize bytes at `head`: true when they open a packet (the
  // start bytes 01 00). *length receives the length field either way.
  static bool ParseHead(const unsigned char* head, uint32_t* length);

  // An empty buffer that has already started a packet of the given type.
  explicit PacketBuffer(unsigned char type = kData);
  virtual ~PacketBuffer();

  PacketBuffer(const PacketBuffer&) = default;
  PacketBuffer& operator=(const PacketBuffer&) = default;

  // Empties the buffer (keeping its allocation), counts the sequence on
  // (100 is followed by 1) and appends the 8 header bytes with a zero
  // length field.
  void StartPacket(unsigned char type);

  // Appends n bytes (n <= 0 or a null pointer appends nothing), growing the
  // allocation by exactly what is needed.
  void Append(const void* bytes, int n);
  void AppendByte(unsigned char byte);

  // Appends the checksum high byte first, marks it appended and stores
  // Length() - 8 in the length field. Does nothing to a buffer shorter than
  // the 6 bytes before the sequence number.
  void FinishPacket();

  // Sum of bytes 6 .. end (the last two excluded once the checksum is
  // appended), modulo 65536; 0 when Length() <= 6.
  uint16_t Checksum() const;

  // True when the buffer holds a whole packet: at least 10 bytes (the
  // header and the checksum), the type is 'D' when requireData is set,
  // length field + 8 equals Length(), and the last two bytes hold the
  // checksum of bytes 6 .. Length() - 3.
  bool IsValidPacket(bool requireData) const;

  // The length field at offset 2; 0 when Length() <= 5.
  uint32_t LengthField() const;
  // The big-endian number in the last two used bytes; 0 when Length() < 2.
  uint16_t StoredChecksum() const;
  // Sequence byte and type byte of the held packet; 0 when not held.
  unsigned char PacketSequence() const;
  unsigned char PacketType() const;

  // Last sequence number written by StartPacket on this buffer (0 before).
  int16_t Sequence() const { return sequence_; }
  bool CheckAppended() const { return check_appended_; }
  void SetCheckAppended(bool on) { check_appended_ = on; }
  // Highest byte index written since the buffer was last cleared or
  // started (appended, or counted in by SetLength), -1 when none.
  int32_t HighestIndex() const { return highest_index_; }
  // One past that index: the end of the packet built or received, however
  // far the used length has been rewound since.
  int32_t PacketEnd() const { return highest_index_ + 1; }

  // Direct access. Data() points at Size() allocated bytes (nullptr when 0).
  unsigned char* Data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  const unsigned char* Data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  // Used length; also the command reader's cursor.
  int32_t Length() const { return length_; }
  // Sets the used length, clamped to [0, Size()]. The bytes up to it count
  // as written (the receiver fills them through Data()); a shorter length
  // (the reader's rewind) leaves PacketEnd() where it was.
  void SetLength(int32_t n);
  // Allocated size.
  int32_t Size() const { return static_cast<int32_t>(bytes_.size()); }
  // Resizes the allocation to n bytes (n < 0 counts as 0); new bytes are
  // zero, and the used length shrinks with it when it no longer fits.
  void SizeTo(int32_t n);
  // Length 0, highest index -1, checksum not appended, nothing allocated;
  // keeps the sequence counter.
  void Clear();

 private:
  std::vector<unsigned char> bytes_;
  int16_t sequence_ = 0;
  bool check_appended_ = false;
  int32_t length_ = 0;
  int32_t highest_index_ = -1;
};

}  // namespace velko::formats
