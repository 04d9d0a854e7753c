// The one byte-order header: both orders, on every byte type the callers
// use (a plain char is signed here, so a high byte must not spread into
// the bits above it).
#include "formats/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace velko::formats;

namespace {

// High bit set in the first two bytes, clear in the last two.
constexpr unsigned char kBytes[4] = {0x80, 0xFF, 0x01, 0x7F};

template <class Byte>
void ReadsAndWritesBothOrders() {
  Byte in[4];
  for (int i = 0; i < 4; ++i) in[i] = static_cast<Byte>(kBytes[i]);
  EXPECT_EQ(ReadBig16(in), 0x80FFu);
  EXPECT_EQ(ReadBig32(in), 0x80FF017Fu);
  EXPECT_EQ(ReadLittle16(in), 0xFF80u);
  EXPECT_EQ(ReadLittle32(in), 0x7F01FF80u);

  Byte out[4] = {};
  WriteBig32(out, 0x80FF017Fu);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char>(out[i]), kBytes[i]) << i;
  WriteLittle32(out, 0x7F01FF80u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char>(out[i]), kBytes[i]) << i;
  WriteBig16(out, 0x80FF);
  WriteLittle16(out + 2, 0x7F01);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char>(out[i]), kBytes[i]) << i;
}

TEST(ByteOrderTest, ReadsAndWritesBothOrdersOnEveryByteType) {
  ReadsAndWritesBothOrders<char>();
  ReadsAndWritesBothOrders<unsigned char>();
  ReadsAndWritesBothOrders<std::byte>();
}

TEST(ByteOrderTest, AppendsAfterWhatIsThere) {
  std::string text = "x";
  AppendBig32(text, 0x80FF017Fu);
  AppendBig16(text, 0x0102);
  EXPECT_EQ(text, std::string("x\x80\xFF\x01\x7F\x01\x02", 7));
  std::vector<std::uint8_t> bytes = {0xAA};
  AppendLittle16(bytes, 0x80FF);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xAA, 0xFF, 0x80}));
}

}  // namespace
