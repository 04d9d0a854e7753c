// Command records of a reply: their wire form written byte for byte, the
// two readers, and every way a record can run past its packet.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "formats/CommandRecord.h"
#include "formats/PacketBuffer.h"
#include "tests/support/HomeTest.h"

using namespace velko::formats;

namespace {

// Writes two lower-case digits a byte, high half first, the form the expected strings of the rows
// use. The loop variable is unsigned so that a byte such as 0xff indexes the digits with 15 and 15
// and not with a negative number.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Uses EXPECT and not ASSERT because a fatal assertion needs a function that returns void. When
// the writer refuses a command the test is marked failed with the writer's message, but the caller
// still goes on with whatever `out` holds.
std::string Encode(const Command& c) {
  std::string out, error;
  EXPECT_TRUE(AppendCommand(out, c, &error)) << error;
  return out;
}

// `name` becomes the suffix of the test's name, so it has to be unique among the rows and made of
// letters, digits and underscores. `hex` is the whole record: four bytes of command name, four of
// big-endian length, then as many bytes as that length says.
struct WireRow {
  const char* name;
  Command command;
  const char* hex;
};

void PrintTo(const WireRow& row, std::ostream* os) {
  *os << row.name;
}

class CommandWireTest : public velko::test::HomeTestWithParam<WireRow> {};

TEST_P(CommandWireTest, WritesTheWireFormAndReadsItBack) {
  const WireRow& row = GetParam();
  const std::string bytes = Encode(row.command);
  EXPECT_EQ(Hex(bytes), row.hex);
  // The reader is given a bare pointer and a size, so `bytes` has to stay alive and unchanged
  // while records are read.
  CommandReader reader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  Command back;
  ASSERT_TRUE(reader.Next(&back));
  EXPECT_EQ(back.number, row.command.number);
  EXPECT_EQ(back.tag, row.command.tag);
  EXPECT_EQ(back.integers, row.command.integers);
  EXPECT_EQ(back.parameter, row.command.parameter);
  // Next also returns false when a record is malformed. Stopped tells the two apart: false here
  // means that the bytes were used up exactly at a record's end.
  EXPECT_FALSE(reader.Next(&back));
  EXPECT_FALSE(reader.Stopped());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandWireTest,
    ::testing::Values(
        // name, length 8, tag, value length 3, the value
        WireRow{"SetfValue", MakeCommand(0, "FNAM", {}, "Ada"), "5345544600000008464e414d03416461"},
        // five big-endian integers: width, height, left, top, one more
        WireRow{"AdedRectangle", MakeCommand(5, "TEL2", {100, 20, 10, -200, 1}),
                "4144454400000018"
                "54454c32"
                "00000064000000140000000affffff3800000001"},
        // the text after the integers, with its zero byte
        WireRow{"TxtlText", MakeCommand(14, "____", {1, 2, 3, 4, 0}, "Hi"),
                "5458544c0000001b5f5f5f5f"
                "0000000100000002000000030000000400000000"
                "486900"},
        WireRow{"NscrWithoutTag", MakeCommand(9, "????"), "4e534352000000043f3f3f3f"},
        // NSCR and PSCR read no tag, and may come without one: length 0
        WireRow{"NscrOfLengthZero", MakeCommand(9, ""), "4e53435200000000"},
        WireRow{"PscrOfLengthZero", MakeCommand(10, ""), "5053435200000000"},
        WireRow{"TcmdText", MakeCommand(22, "____", {}, "MakeItAnOrder"),
                "54434d44000000125f5f5f5f4d616b654974416e4f7264657200"},
        WireRow{"SetpPicture", MakeCommand(1, "LOGO", {}, std::string("BM\x06\0\0\0", 6)),
                "534554500000000a4c4f474f424d06000000"}),
    [](const ::testing::TestParamInfo<WireRow>& p) { return std::string(p.param.name); });

// A command's number is its position in this table, and the integer beside each name says how many
// 4-byte integers follow the tag. Inserting or reordering an entry would renumber the ones behind
// it and change which layout a name is read with.
TEST(CommandRecordTest, TheTableNamesTwentyThreeCommandsInOrder) {
  const std::vector<std::pair<const char*, int>> expected = {
      {"SETF", 0}, {"SETP", 0}, {"HIDF", 0}, {"SHWA", 1}, {"SHOF", 0}, {"ADED", 5},
      {"ADHP", 5}, {"ADCT", 6}, {"STCP", 1}, {"NSCR", 0}, {"PSCR", 0}, {"ADJF", 4},
      {"GSNM", 0}, {"GOTO", 1}, {"TXTL", 5}, {"TXTC", 5}, {"TXTR", 5}, {"FNTN", 0},
      {"FNTS", 0}, {"FNTY", 0}, {"PAGE", 0}, {"SETB", 0}, {"TCMD", 0}};
  // Fatal, since the loop below indexes `expected` up to kCommandCount and would run past its end
  // if the table had grown.
  ASSERT_EQ(expected.size(), static_cast<size_t>(kCommandCount));
  for (int i = 0; i < kCommandCount; ++i) {
    EXPECT_STREQ(CommandAt(i).name, expected[i].first);
    EXPECT_EQ(CommandAt(i).integers, expected[i].second) << expected[i].first;
    EXPECT_EQ(LookupCommandName(expected[i].first), i);
    EXPECT_EQ(LookupCommand(reinterpret_cast<const unsigned char*>(expected[i].first)), i);
  }
  // Names match by case and over their whole length: "SETFX" is not taken for SETF although its
  // first four bytes agree.
  EXPECT_EQ(LookupCommandName("setf"), kUnknownCommand);
  EXPECT_EQ(LookupCommandName("XXXX"), kUnknownCommand);
  EXPECT_EQ(LookupCommandName("SETFX"), kUnknownCommand);
}

// A refused command must leave the output as it was, because records are appended one after
// another and a half-written one would spoil those already there.
TEST(CommandRecordTest, TheWriterRefusesWhatTheRecordCannotCarry) {
  struct Row {
    Command command;
    const char* error;
  };
  // The value of 256 bytes is one more than its single length byte can count. The text with a zero
  // inside is built with an explicit length of 3, as a plain literal would end at the zero and the
  // row would test "a" instead.
  const std::vector<Row> rows = {
      {MakeCommand(5, "TEL2", {1, 2, 3, 4}), "ADED takes 5 integers, not 4"},
      {MakeCommand(3, "TEL2"), "SHWA takes 1 integer, not 0"},
      {MakeCommand(0, "FNAM", {}, std::string(256, 'x')), "a value holds at most 255 bytes"},
      {MakeCommand(22, "____", {}, std::string("a\0b", 3)), "text cannot hold a zero byte"},
      {MakeCommand(2, "FNA"), "a tag is 4 bytes"},
      {MakeCommand(2, "FNAM", {}, "x"), "HIDF takes no value"},
  };
  for (const Row& row : rows) {
    std::string out = "kept", error;
    EXPECT_FALSE(AppendCommand(out, row.command, &error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(out, "kept");
  }
  // 255 bytes is the longest value.
  std::string out;
  // Called without an error string, which the writer allows. The size is 8 for name and length, 4
  // for the tag, 1 for the value's length byte and 255 for the value.
  EXPECT_TRUE(AppendCommand(out, MakeCommand(0, "FNAM", {}, std::string(255, 'x'))));
  EXPECT_EQ(out.size(), 8u + 4 + 1 + 255);
}

// A record of length 0 ends nothing: the wizard's reader hands out NSCR
// without its tag and goes on to the record after it.
TEST(CommandRecordTest, APageCommandOfLengthZeroIsWholeAndTheScriptGoesOn) {
  const std::string payload = std::string("NSCR\0\0\0\0PSCR\0\0\0\0", 16) +
                              Encode(MakeCommand(4, "FNAM")) + std::string("NSCR\0\0\0\0", 8);
  PacketBuffer reply;
  reply.Append(payload.data(), static_cast<int>(payload.size()));
  reply.FinishPacket();
  reply.SetLength(0);
  std::vector<std::string> walked;
  unsigned char* r = nullptr;
  while (NextCommand(&reply, &r)) {
    walked.push_back(std::string(reinterpret_cast<const char*>(r), 4) + " " +
                     std::to_string(CommandLength(r)));
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"NSCR 0", "PSCR 0", "SHOF 4", "NSCR 0"}));
  EXPECT_EQ(reply.Length(), reply.Size() - 2);
}

// A name missing from the table has no known layout, so its content comes back uninterpreted in
// `parameter`. The length alone leads to the next record, which is why SHOF is still found behind
// it.
TEST(CommandRecordTest, AnUnknownNameIsReadAsNineNineNineNineAndSkippedByItsLength) {
  Command unknown;
  unknown.name = "ZZZZ";
  unknown.parameter = "whatever";
  const std::string bytes = Encode(unknown) + Encode(MakeCommand(4, "FNAM"));
  CommandReader reader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  Command c;
  ASSERT_TRUE(reader.Next(&c));
  EXPECT_EQ(c.number, kUnknownCommand);
  EXPECT_EQ(c.name, "ZZZZ");
  EXPECT_EQ(c.parameter, "whatever");
  ASSERT_TRUE(reader.Next(&c));
  EXPECT_EQ(c.name, "SHOF");
  EXPECT_FALSE(reader.Next(&c));
}

TEST(CommandRecordTest, BytesAfterAParameterAreKeptAsTheyCame) {
  // A longer length than the text needs: the rest is carried, not read.
  std::string bytes("TCMD\0\0\0\x0a____Go\0xyz", 18);
  CommandReader reader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  Command c;
  ASSERT_TRUE(reader.Next(&c));
  // The length 10 covers the tag (4), "Go" with its zero (3) and three more bytes. The text ends
  // at the zero and the rest goes to `trailing`; writing the command again has to put it back, or
  // the length and bytes would differ from what came.
  EXPECT_EQ(c.parameter, "Go");
  EXPECT_EQ(c.trailing, "xyz");
  EXPECT_EQ(Encode(c), bytes);
}

// Each payload ends the script at its second record; the bytes sit in a
// buffer of exactly their size, so a read past them is caught by the
// sanitizers.
struct BadRow {
  // `second` is the raw bytes of the broken record, and `reason` the end of the expected message,
  // after the part that gives the record's position.
  const char* name;
  std::string second;
  const char* reason;
};

void PrintTo(const BadRow& row, std::ostream* os) {
  *os << row.name;
}

class CommandBoundTest : public velko::test::HomeTestWithParam<BadRow> {};

TEST_P(CommandBoundTest, ARecordRunningPastItsPacketEndsTheScript) {
  const BadRow& row = GetParam();
  // A sound record of 12 bytes (8 for name and length, 4 for the tag) comes first, so the broken
  // one starts at byte 12, the number expected in the message.
  const std::string first = Encode(MakeCommand(9, "????"));
  const std::string payload = first + row.second;
  auto exact = std::make_unique<unsigned char[]>(payload.size());
  std::memcpy(exact.get(), payload.data(), payload.size());

  CommandReader reader(exact.get(), payload.size());
  Command c;
  ASSERT_TRUE(reader.Next(&c));
  EXPECT_FALSE(reader.Next(&c));
  EXPECT_TRUE(reader.Stopped());
  EXPECT_EQ(reader.StopReason(), std::string("the record at byte 12 ") + row.reason);

  // The wizard's reader stops at the same record, and again when asked.
  PacketBuffer reply;
  reply.Append(payload.data(), static_cast<int>(payload.size()));
  reply.FinishPacket();
  // NextCommand uses the buffer's length as its read position, so setting it to 0 starts the walk
  // at the first record.
  reply.SetLength(0);
  unsigned char* record = nullptr;
  ASSERT_TRUE(NextCommand(&reply, &record));
  EXPECT_EQ(std::memcmp(record, "NSCR", 4), 0);
  EXPECT_FALSE(NextCommand(&reply, &record));
  EXPECT_FALSE(NextCommand(&reply, &record));
  // The position stays at the start of the broken record, 8 bytes of packet header plus the 12 of
  // the first record. As it does not move, a repeated call fails the same way.
  EXPECT_EQ(reply.Length(), 8 + 12);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandBoundTest,
    ::testing::Values(
        BadRow{"HeaderCutShort", std::string("SETF\0\0", 6),
               "holds only 6 of the 8 bytes of a record's name and length"},
        BadRow{"LengthPastTheEnd",
               std::string("SHOF\0\0\0\x40"
                           "FNAM",
                           12),
               "says it is 64 bytes long but only 4 follow"},
        BadRow{"HugeLength", std::string("SHOF\xff\xff\xff\xff", 8),
               "says it is 4294967295 bytes long but only 0 follow"},
        BadRow{"IntegersPastItsLength", std::string("ADED\0\0\0\x08TEL2\0\0\0\x01", 16),
               "is too short for the tag and integers of ADED"},
        BadRow{"NoTag", std::string("HIDF\0\0\0\x02zz", 10), "is too short for the tag of HIDF"},
        BadRow{"LengthZeroOfACommandWithATag", std::string("SHOF\0\0\0\0", 8),
               "is too short for the tag of SHOF"},
        BadRow{"ValueLongerThanTheRecord",
               std::string("SETF\0\0\0\x06"
                           "FNAM\x09x",
                           14),
               "has a value that runs past its length"},
        BadRow{"TextWithoutItsZero", std::string("TCMD\0\0\0\x08____SetF", 16),
               "has text without its zero byte"}),
    [](const ::testing::TestParamInfo<BadRow>& p) { return std::string(p.param.name); });

TEST(CommandRecordTest, NextCommandConvertsEachRecordInPlaceAndWalksToTheChecksum) {
  std::string payload = Encode(MakeCommand(0, "FNAM", {}, "Ada")) +
                        Encode(MakeCommand(11, "TEL2", {0, 20, -200, -300})) +
                        Encode(MakeCommand(15, "____", {10, 20, 30, 40, 7}, "Thank you")) +
                        Encode(MakeCommand(1, "LOGO", {}, "BMpicture"));
  PacketBuffer reply;
  reply.Append(payload.data(), static_cast<int>(payload.size()));
  reply.FinishPacket();
  reply.SetLength(0);

  unsigned char* r = nullptr;
  ASSERT_TRUE(NextCommand(&reply, &r));
  EXPECT_EQ(LookupCommand(r), 0);
  EXPECT_EQ(CommandLength(r), 8u);
  EXPECT_EQ(CommandValue(r), "Ada");
  ASSERT_TRUE(NextCommand(&reply, &r));
  EXPECT_EQ(LookupCommand(r), 11);
  EXPECT_EQ(CommandInteger(r, 0), 0);
  EXPECT_EQ(CommandInteger(r, 1), 20);
  EXPECT_EQ(CommandInteger(r, 2), -200);
  EXPECT_EQ(CommandInteger(r, 3), -300);
  ASSERT_TRUE(NextCommand(&reply, &r));
  EXPECT_EQ(CommandInteger(r, 4), 7);
  EXPECT_EQ(CommandText(r), "Thank you");
  ASSERT_TRUE(NextCommand(&reply, &r));
  EXPECT_EQ(CommandPicture(r), "BMpicture");
  EXPECT_FALSE(NextCommand(&reply, &r));
  // The walk ends in front of the packet's two checksum bytes, which must not be taken for the
  // start of a record.
  EXPECT_EQ(reply.Length(), reply.Size() - 2);

  // A reply received into a buffer that held a longer packet ends at the
  // reply's checksum, not at the old bytes behind it.
  PacketBuffer reused;
  const std::string old = Encode(MakeCommand(2, "FNAM")) + Encode(MakeCommand(2, "LNAM"));
  reused.Append(old.data(), static_cast<int>(old.size()));
  reused.FinishPacket();
  reused.StartPacket('D');
  const std::string shortReply = Encode(MakeCommand(4, "FNAM"));
  reused.Append(shortReply.data(), static_cast<int>(shortReply.size()));
  reused.FinishPacket();
  // Makes sure the case is really set up: the old packet carried 24 bytes of records and the new
  // one 12, so old bytes still lie behind the new end. Without them the checks below would pass
  // for a reader that goes by Size.
  ASSERT_GT(reused.Size(), reused.PacketEnd());
  reused.SetLength(0);
  ASSERT_TRUE(NextCommand(&reused, &r));
  EXPECT_EQ(LookupCommand(r), 4);
  EXPECT_FALSE(NextCommand(&reused, &r)) << "the old HIDF records are not read";
  EXPECT_EQ(reused.Length(), reused.PacketEnd() - 2);

  // An empty reply holds no command.
  PacketBuffer empty;
  // Finished with nothing appended, so the checksum follows the header directly and the first call
  // must already report the end.
  empty.FinishPacket();
  empty.SetLength(0);
  EXPECT_FALSE(NextCommand(&empty, &r));
  EXPECT_TRUE(ReplyPayload(empty).empty());
}

}  // namespace
