// The code a printed form carries and where a form puts its rows: the
// payload read back exactly, every kind of damage refused with its reason,
// and the layout's columns and covered rows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "formats/FieldRecord.h"
#include "formats/FormCode.h"
#include "formats/FormLayout.h"
#include "formats/PacketBuffer.h"

using namespace velko::formats;

namespace {

std::string Value(const FieldRecord& r) {
  return std::string(reinterpret_cast<const char*>(r.Bytes()), static_cast<size_t>(r.Length()));
}

std::vector<const FieldRecord*> Rows(const FieldList& list) {
  std::vector<const FieldRecord*> rows;
  for (int i = 0; i < list.Count(); ++i) rows.push_back(&list.At(i));
  return rows;
}

std::string Deflated(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size,
           reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
  out.resize(size);
  return std::string(kFormCodeMagic, kFormCodeMagicSize) + out;
}

// A whole data packet of `payload`, its checksum right or off by one.
std::string Packet(const std::string& payload, bool rightSum = true) {
  PacketBuffer packet(PacketBuffer::kData);
  packet.Append(payload.data(), static_cast<int>(payload.size()));
  packet.FinishPacket();
  std::string bytes(reinterpret_cast<const char*>(packet.Data()),
                    static_cast<size_t>(packet.Length()));
  if (!rightSum) bytes.back() = static_cast<char>(bytes.back() + 1);
  return bytes;
}

TEST(FormCodeTest, ThePageRowsComeBackInOrderByteForByte) {
  FieldList rows;
  rows.Set("MFGR", "NDRW");
  rows.Set("FNAM", "Łukasz");
  rows.Set("COMP", "");
  rows.Set("CMNT", std::string(255, 'x').c_str());
  rows.Set("ADD1", "12:30 Main St: rear");
  const std::string payload = FormCodePayload(Rows(rows));
  ASSERT_EQ(payload.compare(0, 4, "VKF1"), 0);
  FieldList back;
  std::string why;
  ASSERT_TRUE(ReadFormCode(payload, &back, &why)) << why;
  ASSERT_EQ(back.Count(), rows.Count());
  for (int i = 0; i < rows.Count(); ++i) {
    EXPECT_EQ(back.At(i).TagText(), rows.At(i).TagText());
    EXPECT_EQ(Value(back.At(i)), Value(rows.At(i)));
  }
}

TEST(FormCodeTest, AnythingButAWholeCodeOfAFormIsRefusedWithItsReason) {
  FieldList rows;
  rows.Set("FNAM", "Ann");
  const std::string good = FormCodePayload(Rows(rows));
  const std::string run = std::string("FNAM:Ann") + '\0' + "ZZZZ::" + '\0' + '\0';
  const std::string twice = std::string("FNAM:Ann") + '\0' + "FNAM:Bo" + '\0' + "ZZZZ::" +
                            '\0' + '\0';
  const struct {
    const char* name;
    std::string payload;
    const char* reason;
  } cases[] = {
      {"another code", "https://example.org/", "not one of a registration form"},
      {"the magic alone", "VKF1", "do not inflate"},
      {"cut short", good.substr(0, good.size() - 3), "do not inflate"},
      {"no deflate stream", "VKF1" + std::string(40, 'q'), "do not inflate"},
      {"bytes after the stream", good + "x", "do not inflate"},
      {"more than a page holds", Deflated(std::string(kFormCodeMaxPacket + 1, 'A')),
       "do not inflate"},
      {"no packet", Deflated("FNAM:Ann"), "not whole"},
      {"a wrong checksum", Deflated(Packet(run, false)), "not whole"},
      {"a tag twice", Deflated(Packet(twice)), "record run is refused"},
      {"no end record", Deflated(Packet(std::string("FNAM:Ann") + '\0')), "record run is refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldList back;
    back.Set("XXXX", "left over");
    std::string why;
    EXPECT_FALSE(ReadFormCode(c.payload, &back, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(back.Count(), 0);
  }
  FieldList back;
  std::string why;
  EXPECT_TRUE(ReadFormCode(Deflated(Packet(run)), &back, &why)) << why;
}

TEST(FormLayoutTest, ColumnsFillToTheirLastRowAndSkipRowsALongValueCovers) {
  // 60 rows on the fax-back form: 53 in the first column, 7 in the second.
  const std::vector<FormSlot> fax =
      LayOutFormRows(std::vector<size_t>(60, 5), kFaxBackFirstRowY, kFaxBackLastRow);
  EXPECT_EQ(fax[52].column, 1);
  EXPECT_EQ(fax[52].y, -1036);
  EXPECT_EQ(fax[53].column, 2);
  EXPECT_EQ(fax[53].x, 300);
  EXPECT_EQ(fax[53].y, -100);
  // A 40-byte value in row 3 of the first column: the second and third
  // columns skip row 3, the fourth uses it.
  std::vector<size_t> lengths(38 * 4, 3);
  lengths[3] = 40;
  const std::vector<FormSlot> mail = LayOutFormRows(lengths, kMailBackFirstRowY, kMailBackLastRow);
  for (const FormSlot& s : mail) {
    if (s.row == 3) {
      EXPECT_TRUE(s.column == 1 || s.column == 4) << "column " << s.column;
    }
  }
  EXPECT_EQ(mail[38 + 3].row, 4) << "the second column's fourth row goes one down";
}

}  // namespace
