// Runs the built velko-tool on packet files and checks what it reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/FieldRecord.h"
#include "formats/PacketBuffer.h"

#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"

using namespace velko::formats;

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

using velko::test::ToolRun;

// Builds the sample with the product's own packet and record code, so that the tool is checked
// against what the writer really produces.
std::string GoodPacket() {
  FieldList list;
  list.Set("FNAM", "Ann");
  list.Set("_CAL", "5550142");
  PacketBuffer p;
  p.StartPacket('D');  // sequence 2
  WriteRecords(&p, &list, 0);
  p.FinishPacket();
  // Copied by length, because the records contain zero bytes.
  return std::string(reinterpret_cast<const char*>(p.Data()), static_cast<std::size_t>(p.Length()));
}

struct ToolCase {
  const char* name;
  std::string file;  // written to packet.bin; empty name means no file
  std::vector<std::string> args;
  bool via_stdin;
  int status;
  std::vector<std::string> out_has;
  std::string err_has;
};

// GoogleTest finds this by argument type and prints the name in place of the raw members, which
// hold binary packets.
void PrintTo(const ToolCase& c, std::ostream* os) {
  *os << c.name;
}

class VelkoToolPacketTest : public velko::test::HomeTestWithParam<ToolCase> {};

TEST_P(VelkoToolPacketTest, Reports) {
  const ToolCase& c = GetParam();
  const fs::path dir = fs::path(testing::TempDir()) / "velko-tool" / c.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path packet = dir / "packet.bin";
  {
    std::ofstream f(packet, std::ios::binary);
    f << c.file;
  }
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a == "@FILE") a = packet.string();
  }
  velko::test::ToolOptions options;
  if (c.via_stdin) options.input = c.file;
  const ToolRun r = velko::test::RunTool(VELKO_TOOL_PATH, args, options);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  for (const std::string& s : c.out_has) EXPECT_THAT(r.out, HasSubstr(s));
  EXPECT_THAT(r.err, HasSubstr(c.err_has));
  if (c.status == 0) {
    EXPECT_EQ(r.err, "");
  }
}

const std::string kGood = GoodPacket();
// The length 32 is 9 bytes for FNAM:Ann and its zero, 13 for _CAL:5550142 and its zero, 8 for the
// closing record, and 2 for sequence and type. With 6 bytes in front and 2 of checksum the packet
// has 40.
const std::vector<std::string> kGoodReport = {
    "length field: 32 (40 bytes expected, 40 held): valid\n", "sequence: 2\n", "type: D (data)\n",
    ": valid\n", "< FNAM >  Ann\n< _CAL >  5550142\n"};

// Works on its own copy, so kGood stays whole for the other cases. The position must lie inside
// the string.
std::string Flipped(std::string s, std::size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

// The expected exit status is 0 for a valid packet, 1 for a packet or file that is no good, and 2
// for a wrong command line. Truncated cuts 3 of 40 bytes, hence 37 held. The last argument makes
// the case name part of the test name, so names may have only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tool, VelkoToolPacketTest,
    testing::Values(
        ToolCase{"GoodFile", kGood, {"packet", "@FILE"}, false, 0, kGoodReport, ""},
        ToolCase{"GoodStdin", kGood, {"packet", "-"}, true, 0, kGoodReport, ""},
        ToolCase{"Ack",
                 std::string("\x01\x00\x00\x00\x00\x02\x01\x59\x00\x5a", 10),
                 {"packet", "@FILE"},
                 false,
                 0,
                 {"type: Y (acknowledgement)\n", "checksum: stored 0x005A, computed 0x005A: valid"},
                 ""},
        ToolCase{"Truncated",
                 kGood.substr(0, kGood.size() - 3),
                 {"packet", "@FILE"},
                 false,
                 1,
                 {"length field: 32 (40 bytes expected, 37 held): invalid"},
                 "truncated"},
        ToolCase{"BadChecksum",
                 Flipped(kGood, kGood.size() - 1),
                 {"packet", "@FILE"},
                 false,
                 1,
                 {"checksum: stored"},
                 "checksum mismatch"},
        ToolCase{"HeaderOnly", kGood.substr(0, 5), {"packet", "@FILE"}, false, 1, {}, "truncated"},
        ToolCase{"EmptyStdin", "", {"packet", "-"}, true, 1, {}, "truncated packet: 0 bytes"},
        ToolCase{
            "NotAPacket", std::string(20, 'x'), {"packet", "@FILE"}, false, 1, {}, "not a packet"},
        ToolCase{"MissingFile",
                 "",
                 {"packet", "/nonexistent/p.bin"},
                 false,
                 1,
                 {},
                 "cannot open /nonexistent/p.bin"},
        ToolCase{"NoFileArgument", "", {"packet"}, false, 2, {}, "usage: velko-tool packet FILE"},
        ToolCase{"NoCommand", "", {}, false, 2, {}, "  packet FILE"},
        ToolCase{"UnknownCommand", "", {"frobnicate"}, false, 2, {}, "unknown command"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
