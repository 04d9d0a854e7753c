// What the service takes from a caller's packets: record runs read
// strictly, and the product information told from the fields.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "formats/FieldRecord.h"
#include "formats/PacketBuffer.h"
#include "formats/ProductProfile.h"
#include "service/Intake.h"
#include "tests/support/HomeTest.h"

using namespace velko::formats;

using velko::service::Intake;
using velko::service::ReadRun;
using velko::service::StoredRecord;

namespace {

// Wraps a payload as a finished packet. The length is passed along, so zero bytes inside the
// payload are kept; FinishPacket comes last because the content must be complete by then.
PacketBuffer Data(const std::string& payload, unsigned char type = PacketBuffer::kData) {
  PacketBuffer b(type);
  b.Append(payload.data(), static_cast<int>(payload.size()));
  b.FinishPacket();
  return b;
}

// The lengths are spelled out because a string made from a plain literal would stop at its first
// zero byte. Both forms of the end record are accepted: this one with two colons and two zeros,
// the next with one of each.
const std::string kEnd8("ZZZZ::\0\0", 8);
const std::string kEnd6("ZZZZ:\0", 6);

struct RunRow {
  const char* name;
  std::string payload;
  std::vector<StoredRecord> records;  // when it is read
  // Null means the run must be read; otherwise this is the exact reason expected.
  const char* why;                    // when it is refused
};

void PrintTo(const RunRow& row, std::ostream* os) {
  *os << row.name;
}

class RunTest : public velko::test::HomeTestWithParam<RunRow> {};

TEST_P(RunTest, ReadsEveryRecordOrSaysWhyNot) {
  const RunRow& row = GetParam();
  std::vector<StoredRecord> records;
  std::string why;
  const bool read = ReadRun(Data(row.payload), &records, &why);
  // By the row, not by the result: a row that is read has no reason to
  // compare with.
  if (row.why == nullptr) {
    EXPECT_TRUE(read) << why;
    EXPECT_EQ(records, row.records);
  } else {
    EXPECT_FALSE(read);
    EXPECT_EQ(why, row.why);
  }
}

// Positions in the reasons count from the start of the packet, where the run begins at byte 8.
// "FNAM:Ada" with its zero takes 9 bytes, so the next record is at 17; in RepeatedTag 7 + 6 bytes
// come first, which gives 21. The two LONG rows mark the limit: 255 bytes are read, 256 refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunTest,
    ::testing::Values(
        RunRow{"EightByteEnd", std::string("FNAM:Ada\0", 9) + kEnd8, {{"FNAM", "Ada"}}, nullptr},
        RunRow{"SixByteEnd", std::string("FNAM:Ada\0", 9) + kEnd6, {{"FNAM", "Ada"}}, nullptr},
        RunRow{"EmptyValuesAndEveryPrintableTagByteKept",
               std::string("FNAM:A\0EMPT:\0 ~a_:B\0", 20) + kEnd8,
               {{"FNAM", "A"}, {"EMPT", ""}, {" ~a_", "B"}},
               nullptr},
        // A packet is written from one field list: a repeated tag is damage.
        RunRow{"RepeatedTag",
               std::string("FNAM:A\0EMPT:\0FNAM:B\0", 20) + kEnd8,
               {},
               "the record at byte 21 repeats the tag FNAM"},
        RunRow{"ControlByteInTag",
               std::string("FNAM:Ada\0LN\x01M:Love\0", 19) + kEnd8,
               {},
               "the record at byte 17 has a tag that is not four printable characters"},
        RunRow{"HighByteInTag",
               std::string("FN\xc1M:Ada\0", 9) + kEnd8,
               {},
               "the record at byte 8 has a tag that is not four printable characters"},
        RunRow{"DeleteInTag",
               std::string("FNA\x7f:Ada\0", 9) + kEnd8,
               {},
               "the record at byte 8 has a tag that is not four printable characters"},
        RunRow{"BytesAfterTheEndRecord",
               std::string("FNAM:Ada\0", 9) + kEnd8 + "x",
               {},
               "the end record at byte 17 is neither ZZZZ:00 nor ZZZZ::00 00 closing the packet"},
        RunRow{"EndRecordCutShort",
               std::string("FNAM:Ada\0ZZZZ:", 14),
               {},
               "the end record at byte 17 is neither ZZZZ:00 nor ZZZZ::00 00 closing the packet"},
        RunRow{"EndRecordWithAValue",
               std::string("FNAM:Ada\0ZZZZ:x\0", 16),
               {},
               "the end record at byte 17 is neither ZZZZ:00 nor ZZZZ::00 00 closing the packet"},
        RunRow{"LongestValue",
               "LONG:" + std::string(255, 'v') + std::string(1, '\0') + kEnd8,
               {{"LONG", std::string(255, 'v')}},
               nullptr},
        RunRow{"EmptyRun", kEnd8, {}, nullptr},
        RunRow{"ValueTooLong",
               "LONG:" + std::string(256, 'v') + std::string(1, '\0') + kEnd8,
               {},
               "the record at byte 8 has a value longer than 255 bytes"},
        RunRow{"NoColon",
               std::string("FNAM=Ada\0", 9) + kEnd8,
               {},
               "the record at byte 8 has no ':' after its tag"},
        RunRow{"NoEndRecord", std::string("FNAM:Ada\0", 9), {}, "its record run has no end record"},
        RunRow{"ValueRunsOut",
               std::string("FNAM:Ada\0LNAM:Love", 18),
               {},
               "the record at byte 17 runs past the end of the packet"}),
    [](const ::testing::TestParamInfo<RunRow>& p) { return std::string(p.param.name); });

// The payload is empty too, so the reason shows that the packet type is judged before the missing
// end record.
TEST(IntakeTest, AnAcknowledgementIsNoRun) {
  std::vector<StoredRecord> records;
  std::string why;
  EXPECT_FALSE(ReadRun(Data("", PacketBuffer::kAck), &records, &why));
  EXPECT_EQ(why, "it is no data packet");
}

// Follows an intake of three packets: record type, product information, fields. StepName tells
// which packet is awaited, and after the first one it has to leave both possibilities open.
TEST(IntakeTest, ASecondPacketStartingWithTheMakersCodeIsTheProductInformation) {
  Intake intake;
  std::string why;
  ASSERT_TRUE(intake.Take(Data(std::string("TYPE:Register\0", 14) + kEnd8), &why));
  EXPECT_STREQ(intake.StepName(), "the product information or the fields");
  // MFGR as the first record is what marks product information. Its TYPE is an ordinary value and
  // must not replace the record type already taken.
  ASSERT_TRUE(intake.Take(Data(std::string("MFGR:NDRW\0PROD:KVRA\0TYPE:x\0", 27) + kEnd8), &why));
  EXPECT_STREQ(intake.StepName(), "the fields");
  ASSERT_TRUE(
      intake.Take(Data(std::string("PCOD:PRKD771\0FNAM:Ada\0PROD:none\0", 32) + kEnd6), &why));
  ASSERT_TRUE(intake.Complete());
  EXPECT_EQ(intake.Taken().recordType, "Register");
  EXPECT_EQ(intake.Taken().manufacturer, "NDRW");
  EXPECT_EQ(intake.Taken().product, "KVRA");  // the product information's code counts
  // The two ways of asking differ on purpose here: Taken().product stays KVRA, while Lookup finds
  // the PROD of the fields. TYPE is missing from the fields, so Lookup goes on to the product
  // information and gives "x", not "Register".
  EXPECT_EQ(intake.Lookup("PROD"), "none");   // the caller's fields come first
  EXPECT_EQ(intake.Lookup("TYPE"), "x");
  EXPECT_EQ(intake.Lookup("FNAM"), "Ada");
  EXPECT_EQ(intake.Lookup("LNAM"), std::nullopt);
  // Once complete, an intake takes no further packet, not even a well-formed one.
  EXPECT_FALSE(intake.Take(Data(kEnd8), &why));
}

// MFGR is present but not first, so the packet counts as the fields and the intake is complete
// after two packets instead of three.
TEST(IntakeTest, AnyOtherSecondPacketIsTheFields) {
  Intake intake;
  std::string why;
  ASSERT_TRUE(intake.Take(Data(std::string("TYPE:Order\0", 11) + kEnd8), &why));
  ASSERT_TRUE(
      intake.Take(Data(std::string("PCOD:PRKD771\0MFGR:NDRW\0PROD:KVRA\0", 33) + kEnd8), &why));
  ASSERT_TRUE(intake.Complete());
  EXPECT_TRUE(intake.Taken().productRecords.empty());
  // PCOD, MFGR and PROD; the end record is not kept as a field.
  EXPECT_EQ(intake.Taken().fields.size(), 3u);
  // Codes carried among the fields still name the product.
  EXPECT_EQ(intake.Taken().product, "KVRA");
  EXPECT_EQ(intake.Taken().recordType, "Order");
}

// The wizard's record type packet is the one record TYPE, "Register" or
// "Order"; anything else came damaged and ends the intake.
TEST(IntakeTest, TheRecordTypePacketIsOneTypeRecordOfRegisterOrOrder) {
  const std::string refused =
      "the record type packet is not the one record TYPE with \"Register\" or \"Order\"";
  // In turn: one wrong letter, wrong case, an empty value, and a valid TYPE followed by a second
  // record.
  for (const std::string& payload :
       {std::string("TYPE:Registes\0", 14) + kEnd8, std::string("TYPE:register\0", 14) + kEnd8,
        std::string("TYPE:\0", 6) + kEnd8, std::string("TYPE:Order\0FNAM:Ada\0", 20) + kEnd8}) {
    Intake intake;
    std::string why;
    EXPECT_FALSE(intake.Take(Data(payload), &why)) << payload;
    EXPECT_EQ(why, refused);
    // Complete() is true after a refusal as well. It means that no more packets are awaited, not
    // that the intake succeeded; that is told by what Take returned.
    EXPECT_TRUE(intake.Complete());
  }
  for (const char* type : {"Register", "Order"}) {
    Intake intake;
    std::string why;
    // The value's closing zero is added as a string of one byte, since joining a plain literal
    // would lose it. The short end record is used here, so both forms are covered for this packet.
    EXPECT_TRUE(intake.Take(Data("TYPE:" + std::string(type) + std::string(1, '\0') + kEnd6), &why))
        << why;
  }
}

// Every form of the record type packet a wizard in the field sends: the
// record alone, as the record writes itself, or closed by either end
// record; and forms that are none of these. Check says what Take does,
// before it and without taking.
struct RecordTypeRow {
  const char* name;
  std::string payload;
  const char* type;  // when it is taken
  const char* why;   // when it is refused
  unsigned char packetType = PacketBuffer::kData;
};

void PrintTo(const RecordTypeRow& row, std::ostream* os) {
  *os << row.name;
}

class RecordTypeTest : public velko::test::HomeTestWithParam<RecordTypeRow> {};

TEST_P(RecordTypeTest, IsTakenInEachFormAWizardSendsAndRefusedInAnyOther) {
  const RecordTypeRow& row = GetParam();
  const PacketBuffer packet = Data(row.payload, row.packetType);
  Intake intake;
  std::string checked, why;
  const bool check = intake.Check(packet, &checked);
  EXPECT_EQ(intake.Next(), Intake::Step::kRecordType) << "Check takes nothing";
  const bool taken = intake.Take(packet, &why);
  EXPECT_EQ(check, taken);
  if (row.type != nullptr) {
    ASSERT_TRUE(taken) << why;
    EXPECT_EQ(intake.Taken().recordType, row.type);
    EXPECT_EQ(intake.Taken().typeRecords, (std::vector<StoredRecord>{{"TYPE", row.type}}));
    EXPECT_EQ(intake.Next(), Intake::Step::kSecondPacket);
  } else {
    EXPECT_FALSE(taken);
    EXPECT_EQ(why, row.why);
    EXPECT_EQ(checked, row.why);
    EXPECT_TRUE(intake.Complete());
  }
}

const char* const kNotOneType =
    "the record type packet is not the one record TYPE with \"Register\" or \"Order\"";
const char* const kNoEnd = "its record run has no end record";

INSTANTIATE_TEST_SUITE_P(
    Rows, RecordTypeTest,
    ::testing::Values(
        RecordTypeRow{"RegisterAlone", std::string("TYPE:Register\0", 14), "Register", nullptr},
        RecordTypeRow{"OrderAlone", std::string("TYPE:Order\0", 11), "Order", nullptr},
        RecordTypeRow{"RegisterShortEnd", std::string("TYPE:Register\0", 14) + kEnd6, "Register",
                      nullptr},
        RecordTypeRow{"RegisterLongEnd", std::string("TYPE:Register\0", 14) + kEnd8, "Register",
                      nullptr},
        RecordTypeRow{"OrderShortEnd", std::string("TYPE:Order\0", 11) + kEnd6, "Order", nullptr},
        RecordTypeRow{"OrderLongEnd", std::string("TYPE:Order\0", 11) + kEnd8, "Order", nullptr},
        RecordTypeRow{"AloneMisspelt", std::string("TYPE:Registre\0", 14), nullptr, kNotOneType},
        RecordTypeRow{"AloneInLowerCase", std::string("TYPE:order\0", 11), nullptr, kNotOneType},
        RecordTypeRow{"AloneEmpty", std::string("TYPE:\0", 6), nullptr, kNotOneType},
        RecordTypeRow{"AloneWithoutItsZero", "TYPE:Register", nullptr,
                      "the record at byte 8 runs past the end of the packet"},
        RecordTypeRow{"AloneWithAByteAfterIt", std::string("TYPE:Register\0\0", 15), nullptr,
                      kNoEnd},
        RecordTypeRow{"TwoRecordsWithoutEnd", std::string("TYPE:Order\0FNAM:Ada\0", 20), nullptr,
                      kNoEnd},
        RecordTypeRow{"TwoRecordsWithEnd", std::string("TYPE:Order\0FNAM:Ada\0", 20) + kEnd8,
                      nullptr, kNotOneType},
        RecordTypeRow{"HalfAnEndRecord", std::string("TYPE:Register\0ZZZZ:", 19), nullptr,
                      "the end record at byte 22 is neither ZZZZ:00 nor ZZZZ::00 00 closing the "
                      "packet"},
        RecordTypeRow{"BytesAfterTheEndRecord", std::string("TYPE:Register\0", 14) + kEnd6 + "x",
                      nullptr,
                      "the end record at byte 22 is neither ZZZZ:00 nor ZZZZ::00 00 closing the "
                      "packet"},
        RecordTypeRow{"AnotherRecordAlone", std::string("FNAM:Ada\0", 9), nullptr, kNoEnd},
        RecordTypeRow{"EndRecordAlone", kEnd6, nullptr,
                      "the record type packet does not start with a TYPE record"},
        RecordTypeRow{"AnAcknowledgementHoldingIt", std::string("TYPE:Register\0", 14), nullptr,
                      "it is no data packet", PacketBuffer::kAck}),
    [](const ::testing::TestParamInfo<RecordTypeRow>& p) { return std::string(p.param.name); });

// A valid TYPE record in second place is not enough, and the reason differs from the one for a
// wrong value.
TEST(IntakeTest, TheFirstPacketMustStartWithTheRecordType) {
  Intake intake;
  std::string why;
  EXPECT_FALSE(intake.Take(Data(std::string("FNAM:Ada\0TYPE:Register\0", 23) + kEnd8), &why));
  EXPECT_EQ(why, "the record type packet does not start with a TYPE record");
  EXPECT_TRUE(intake.Complete());
  // A faultless packet can't revive an intake that has been refused; a caller has to start with a
  // new Intake.
  EXPECT_FALSE(intake.Take(Data(std::string("TYPE:Register\0", 14) + kEnd8), &why));
}

// Only what the rules leave one of a few known contents needs no second
// copy: the record type packet, and the product information of a product
// the maker ships, record for record (this build's product, as its wizard
// writes it). A letter changed in the product information, another
// product's, or the fields, whichever packet they come in, all need one.
TEST(IntakeTest, TheRulesVouchForTheRecordTypeAndAShippedProductAlone) {
  FieldList identity;
  StonewardenProfile().SetIdentityFields(identity);
  const std::unique_ptr<PacketBuffer> shipped = MakeProductPacket(identity);
  std::string product(reinterpret_cast<const char*>(shipped->Data()) + 8,
                      static_cast<size_t>(shipped->Length() - 10));
  ASSERT_EQ(product.rfind("MFGR:", 0), 0u);
  std::string changed = product;
  const size_t at = changed.find("Stonewarden");
  ASSERT_NE(at, std::string::npos);
  changed[at] = 'T';
  const std::string type = std::string("TYPE:Register\0", 14);
  const std::string fields = std::string("PCOD:PRKD771\0FNAM:Ada\0", 22) + kEnd8;
  const std::string other = std::string("MFGR:NDRW\0PROD:TEST\0", 20) + kEnd8;
  struct Row {
    const char* name;
    std::vector<std::string> before;  // taken first
    std::string packet;
    bool vouched;
  };
  const Row rows[] = {
      {"the record type", {}, type, true},
      {"a shipped product", {type}, product, true},
      {"a letter changed in it", {type}, changed, false},
      {"another product", {type}, other, false},
      {"the fields as the second packet", {type}, fields, false},
      {"the fields after the product", {type, product}, fields, false},
      {"the shipped product where the fields belong", {type, product}, product, false},
      {"a packet the rules refuse", {}, fields, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Intake intake;
    std::string why;
    for (const std::string& payload : row.before) ASSERT_TRUE(intake.Take(Data(payload), &why));
    EXPECT_EQ(intake.Vouches(Data(row.packet)), row.vouched);
  }
}

}  // namespace
