#include "formats/PacketBuffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/HomeTest.h"

using namespace velko::formats;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Held(const PacketBuffer& p) {
  return Bytes(p.Data(), p.Data() + p.Length());
}

PacketBuffer Finished(unsigned char type, const std::string& payload) {
  PacketBuffer p(type);
  p.Append(payload.data(), static_cast<int>(payload.size()));
  // Has to come last, as it fills in the length field and puts the checksum after the payload.
  p.FinishPacket();
  return p;
}

// Loads raw bytes the way the receiver does.
void Receive(PacketBuffer& p, const Bytes& wire) {
  p.Clear();
  // Makes room before the direct copy below, which does not grow the buffer itself.
  p.SizeTo(static_cast<int32_t>(wire.size()));
  p.Append(wire.data(), wire.size() < 6 ? static_cast<int>(wire.size()) : 6);
  if (wire.size() > 6) std::memcpy(p.Data() + 6, wire.data() + 6, wire.size() - 6);
  // Bytes copied through Data() do not count as used until the length is set.
  p.SetLength(static_cast<int32_t>(wire.size()));
  p.SetCheckAppended(true);
}

struct FreshCase {
  const char* name;
  unsigned char type;
  Bytes wire;
  bool valid_any;
  bool valid_data;
};

void PrintTo(const FreshCase& c, std::ostream* os) {
  *os << c.name;
}

class FreshPacketTest : public velko::test::HomeTestWithParam<FreshCase> {};

TEST_P(FreshPacketTest, WireBytesAndValidity) {
  const FreshCase& c = GetParam();
  PacketBuffer p = Finished(c.type, "");
  EXPECT_EQ(Held(p), c.wire);
  EXPECT_EQ(p.IsValidPacket(false), c.valid_any);
  EXPECT_EQ(p.IsValidPacket(true), c.valid_data);
  // The field counts sequence, type and payload, but neither the six bytes before them nor the
  // checksum, so an empty packet has 2.
  EXPECT_EQ(p.LengthField(), 2u);
  EXPECT_EQ(p.StoredChecksum(), p.Checksum());
}

// The sum starts at the sequence byte: 0x01 + 0x59 = 0x5A for 'Y'. All three are well formed, but
// just 'D' passes when data is required.
INSTANTIATE_TEST_SUITE_P(
    Packets, FreshPacketTest,
    testing::Values(
        FreshCase{
            "Ack", 'Y', {0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x59, 0x00, 0x5A}, true, false},
        FreshCase{
            "Nak", 'N', {0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x4E, 0x00, 0x4F}, true, false},
        FreshCase{"EmptyData",
                  'D',
                  {0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x44, 0x00, 0x45},
                  true,
                  true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PacketBufferTest, DataPacketLayout) {
  PacketBuffer p('D');
  EXPECT_EQ(p.LengthField(), 0u) << "length field stays 0 until the packet is finished";
  p.Append("AB", 2);
  p.AppendByte(0xFF);
  p.FinishPacket();
  // 1 + 'D' + 'A' + 'B' + 0xFF = 0x01C7
  const Bytes expected = {0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01,
                          'D',  'A',  'B',  0xFF, 0x01, 0xC7};
  EXPECT_EQ(Held(p), expected);
  EXPECT_TRUE(p.CheckAppended());
  EXPECT_EQ(p.Checksum(), 0x01C7) << "the appended checksum is not summed again";
  EXPECT_EQ(p.StoredChecksum(), 0x01C7);
  EXPECT_EQ(p.HighestIndex(), 12);
  EXPECT_TRUE(p.IsValidPacket(true));
}

TEST(PacketBufferTest, SequenceCountsPerBufferAndWrapsAfter100) {
  PacketBuffer p('D');
  EXPECT_EQ(p.Data()[6], 1);
  p.StartPacket('D');
  EXPECT_EQ(p.Data()[6], 2);
  // Brings the counter from 2 up to its highest number. The next start gives 1, not 0, and leaves
  // a bare header of eight bytes.
  for (int i = 3; i <= 100; ++i) p.StartPacket('D');
  EXPECT_EQ(p.Sequence(), 100);
  p.StartPacket('Y');
  EXPECT_EQ(p.Data()[6], 1);
  EXPECT_EQ(p.Data()[7], 'Y');
  EXPECT_EQ(p.Length(), 8);

  PacketBuffer other('D');
  EXPECT_EQ(other.Data()[6], 1) << "each buffer counts on its own";

  Receive(p, Held(Finished('D', "xyz")));
  EXPECT_EQ(p.Sequence(), 1) << "receiving leaves the counter alone";
}

TEST(PacketBufferTest, StartingAgainKeepsTheAllocationButEndsAtTheNewPacket) {
  PacketBuffer p = Finished('D', std::string(300, 'x'));
  const int32_t allocated = p.Size();
  p.StartPacket('D');
  p.Append("ab", 2);
  p.FinishPacket();
  EXPECT_EQ(p.Size(), allocated) << "the allocation stays for the next packet";
  // 8 + 2 + 2 bytes, although the allocation still has room for the 300-byte payload. Validity
  // must go by the new packet, not by the old bytes behind it.
  EXPECT_EQ(p.Length(), 12);
  EXPECT_EQ(p.PacketEnd(), 12);
  EXPECT_TRUE(p.IsValidPacket(true));
  p.SetLength(0);
  EXPECT_EQ(p.PacketEnd(), 12) << "rewinding the cursor does not move the end";

  // The receiver fills Data() and sets the length: those bytes are held.
  Receive(p, Held(Finished('Y', "")));
  EXPECT_EQ(p.PacketEnd(), 10);
}

TEST(PacketBufferTest, ChecksumWrapsModulo65536) {
  const std::string payload(400, '\xFF');
  PacketBuffer p = Finished('D', payload);
  // 1 + 'D' + 400 * 0xFF = 102069, less 65536
  EXPECT_EQ(p.StoredChecksum(), 36533u);
  EXPECT_TRUE(p.IsValidPacket(true));
  // 400 payload bytes plus sequence and type. The field does not wrap with the checksum.
  EXPECT_EQ(p.LengthField(), 402u);
}

TEST(PacketBufferTest, AppendingNothingChangesNothing) {
  PacketBuffer p('D');
  p.Append("abc", 3);
  const Bytes before = Held(p);
  for (int n : {0, -1, -100}) {
    p.Append("zzz", n);
    EXPECT_EQ(Held(p), before) << "n = " << n;
    // 8 + 3 bytes: an empty append must not enlarge the allocation either.
    EXPECT_EQ(p.Size(), 11) << "n = " << n;
    EXPECT_EQ(p.HighestIndex(), 10) << "n = " << n;
  }
  p.Append(nullptr, 5);
  EXPECT_EQ(Held(p), before);
}

struct CorruptCase {
  const char* name;
  std::function<void(Bytes&)> corrupt;
  bool require_data;
};

void PrintTo(const CorruptCase& c, std::ostream* os) {
  *os << c.name;
}

class InvalidPacketTest : public velko::test::HomeTestWithParam<CorruptCase> {};

TEST_P(InvalidPacketTest, IsRejected) {
  Bytes wire = Held(Finished('D', "FNAM:Ann"));
  GetParam().corrupt(wire);
  // The damage is done to a copy of a finished packet and then loaded as received bytes, so the
  // length and checksum are not worked out afresh.
  PacketBuffer p;
  Receive(p, wire);
  EXPECT_FALSE(p.IsValidPacket(GetParam().require_data));
  EXPECT_TRUE(p.CheckAppended()) << "the flag is restored";
}

// The good packet is 6 + 10 + 2 = 18 bytes, and a size that disagrees with the length field is
// refused. The two short-field cases agree with themselves: for LengthFieldOne the size is 6 + 1 +
// 2 = 9 and the sum of 0x05 matches 0x0005. They must fail because a field below 2 leaves no room
// for both sequence and type.
INSTANTIATE_TEST_SUITE_P(
    Packets, InvalidPacketTest,
    testing::Values(CorruptCase{"ChecksumOneHigh", [](Bytes& w) { ++w.back(); }, false},
                    CorruptCase{"ChecksumOneLow", [](Bytes& w) { --w.back(); }, false},
                    CorruptCase{"PayloadByteChanged", [](Bytes& w) { w[9] ^= 0x01; }, false},
                    CorruptCase{"LengthFieldPlusOne", [](Bytes& w) { ++w[5]; }, false},
                    CorruptCase{"LengthFieldHighByte", [](Bytes& w) { w[2] = 0x80; }, false},
                    CorruptCase{"OneByteShort", [](Bytes& w) { w.pop_back(); }, false},
                    CorruptCase{"OneByteExtra", [](Bytes& w) { w.push_back(0); }, false},
                    CorruptCase{"SevenBytes", [](Bytes& w) { w.resize(7); }, false},
                    CorruptCase{"Empty", [](Bytes& w) { w.clear(); }, false},
                    // Too short for a type and a checksum of its own: the
                    // bytes that pass for the checksum are the sequence and
                    // the type (length field 0), or the type and one more.
                    CorruptCase{"LengthFieldZero",
                                [](Bytes& w) { w = {0x01, 0x00, 0, 0, 0, 0, 0x00, 0x00}; }, false},
                    CorruptCase{"LengthFieldOne",
                                [](Bytes& w) { w = {0x01, 0x00, 0, 0, 0, 1, 0x05, 0x00, 0x05}; },
                                false},
                    CorruptCase{"AckWhenDataRequired",
                                [](Bytes& w) {
                                  // A sound packet of another type, refused here because data is
                                  // required.
                                  PacketBuffer ack('Y');
                                  ack.FinishPacket();
                                  w = Held(ack);
                                },
                                true}),
    [](const auto& row) { return std::string(row.param.name); });

// The head a receiver reads first: only 01 00 opens a packet, and the
// length field is read whatever the start bytes were (for the message).
TEST(PacketBufferTest, TheHeadOpensAPacketOnlyWithItsStartBytes) {
  const struct {
    Bytes head;
    bool opens;
    uint32_t length;
  } rows[] = {
      {{0x01, 0x00, 0x00, 0x00, 0x00, 0x02}, true, 2},
      {{0x01, 0x00, 0x80, 0xFF, 0x01, 0x7F}, true, 0x80FF017Fu},
      {{0x01, 0x01, 0x00, 0x00, 0x00, 0x02}, false, 2},
      {{0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, false, 256},
      {{0x81, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, false, 0xFFFFFFFFu},
  };
  for (const auto& row : rows) {
    uint32_t length = 12345;
    EXPECT_EQ(PacketBuffer::ParseHead(row.head.data(), &length), row.opens) << row.length;
    EXPECT_EQ(length, row.length);
  }
  // What a fresh buffer writes is a head that opens a packet.
  const PacketBuffer ack = Finished('Y', "");
  uint32_t length = 0;
  EXPECT_TRUE(PacketBuffer::ParseHead(ack.Data(), &length));
  EXPECT_EQ(length, ack.LengthField());
}

TEST(PacketBufferTest, ValidityIgnoresTheCheckAppendedFlag) {
  PacketBuffer p;
  Receive(p, Held(Finished('D', "payload")));
  // The check finds the checksum whatever the flag says, and leaves the flag as it was.
  p.SetCheckAppended(false);
  EXPECT_TRUE(p.IsValidPacket(true));
  EXPECT_FALSE(p.CheckAppended());
}

TEST(PacketBufferTest, DirectAccessStaysInsideTheAllocation) {
  PacketBuffer p;
  // Drops the header and the allocation, so the accessors have nothing to read and must answer
  // zero instead of following a null pointer.
  p.Clear();
  EXPECT_EQ(p.Size(), 0);
  EXPECT_EQ(p.Data(), nullptr);
  EXPECT_EQ(p.LengthField(), 0u);
  EXPECT_EQ(p.StoredChecksum(), 0u);
  EXPECT_EQ(p.Checksum(), 0u);
  EXPECT_EQ(p.PacketType(), 0);
  EXPECT_FALSE(p.IsValidPacket(false));

  p.SizeTo(20);
  EXPECT_EQ(p.Length(), 0) << "sizing does not change the used length";
  // The used length is held between 0 and the allocated size, so 50 becomes 20 and -3 becomes 0.
  p.SetLength(50);
  EXPECT_EQ(p.Length(), 20);
  p.SetLength(-3);
  EXPECT_EQ(p.Length(), 0);
  p.SetLength(20);
  // Shrinking pulls the used length down with it, or it would point past the allocation.
  p.SizeTo(12);
  EXPECT_EQ(p.Length(), 12);
  p.SizeTo(-1);
  EXPECT_EQ(p.Size(), 0);
  EXPECT_EQ(p.Length(), 0);

  // Five bytes are too few for a length field.
  const unsigned char head[] = {0x01, 0x00, 0x00, 0x00, 0x07};
  p.Append(head, 5);
  EXPECT_EQ(p.LengthField(), 0u);
  p.FinishPacket();
  EXPECT_EQ(p.Length(), 5) << "too short to finish";
}

}  // namespace
