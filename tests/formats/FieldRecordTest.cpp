#include "formats/FieldRecord.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/OutputSink.h"
#include "formats/PacketBuffer.h"
#include "tests/support/HomeTest.h"
#include "tests/support/MemorySink.h"

using namespace velko::formats;

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Takes the bytes from the end of the header to the used length, zero bytes included. The buffer
// must hold at least a header, as a negative difference would become a huge size_t.
std::string Payload(const PacketBuffer& p) {
  return std::string(reinterpret_cast<const char*>(p.Data()) + PacketBuffer::kHeaderSize,
                     static_cast<std::size_t>(p.Length() - PacketBuffer::kHeaderSize));
}

std::vector<std::string> Tags(const FieldList& list) {
  std::vector<std::string> tags;
  for (int i = 0; i < list.Count(); ++i) tags.push_back(list.At(i).TagText());
  return tags;
}

// Joins tag and value as "FNAM=Ann" in list order, so one comparison checks places, tags and
// values together.
std::vector<std::string> Entries(const FieldList& list) {
  std::vector<std::string> entries;
  for (int i = 0; i < list.Count(); ++i) {
    entries.push_back(list.At(i).TagText() + "=" + list.At(i).Text());
  }
  return entries;
}

using TraceSink = velko::test::MemorySink;

// A packet buffer holding exactly these bytes and no more, as received.
PacketBuffer Received(const std::string& wire, bool check_appended) {
  PacketBuffer p;
  // A default-constructed buffer already holds a packet header, which has to go before the raw
  // bytes are laid in.
  p.Clear();
  // Sizing comes first because Data() is null in a cleared buffer, and because SetLength cuts its
  // argument down to the allocated size.
  p.SizeTo(static_cast<int32_t>(wire.size()));
  // With no bytes Data() is still null, and memcpy must not be given a null pointer even for a
  // count of zero.
  if (!wire.empty()) std::memcpy(p.Data(), wire.data(), wire.size());
  p.SetLength(static_cast<int32_t>(wire.size()));
  // When set, the last two bytes count as a checksum and are kept out of the records.
  p.SetCheckAppended(check_appended);
  return p;
}

// The explicit count keeps the zero bytes, at which a plain literal would end. Byte 6 is the
// sequence number 1 and byte 7 the type 'D'. The length field stays zero, so the runs below also
// show that ReadRecords goes by the used length and not by that field.
const std::string kHeader("\x01\x00\x00\x00\x00\x00\x01\x44", 8);

struct AssignCase {
  const char* name;
  std::string initial;
  // Runs on a value that already holds the initial bytes, so a case can show old content being
  // replaced, extended or emptied.
  std::function<void(FieldValue&)> change;
  std::string expected;
};

void PrintTo(const AssignCase& c, std::ostream* os) {
  *os << c.name;
}

class FieldValueTest : public velko::test::HomeTestWithParam<AssignCase> {};

TEST_P(FieldValueTest, Assigns) {
  const AssignCase& c = GetParam();
  FieldValue v(c.initial.data(), static_cast<int>(c.initial.size()));
  c.change(v);
  EXPECT_EQ(v.Length(), static_cast<int>(c.expected.size()));
  EXPECT_EQ(v.Text(), c.expected);
  char text[kFieldTextSize];
  // The filler makes a missing terminator show: without it, a zero left on the stack could let the
  // last check pass by chance.
  std::memset(text, 'x', sizeof text);
  v.GetText(text);
  // Seen as a C string, the copy ends at the first zero byte, so "a\0b" reads as "a". Without a
  // zero, find gives npos and substr keeps the whole text.
  EXPECT_EQ(std::string(text), c.expected.substr(0, c.expected.find('\0')));
  // The terminator sits after the full length, not at the first embedded zero. A value of 255
  // bytes therefore needs a text buffer of at least 256.
  EXPECT_EQ(text[v.Length()], '\0');
}

// Exactly as long as a value can be, so one more byte has to be dropped.
const std::string k255(255, 'v');
const std::string k300(300, 'w');

INSTANTIATE_TEST_SUITE_P(
    Values, FieldValueTest,
    testing::Values(
        AssignCase{"Bytes", "", [](FieldValue& v) { v.Assign("abc", 3); }, "abc"},
        AssignCase{"BytesKeepZero", "", [](FieldValue& v) { v.Assign("a\0b", 3); },
                   std::string("a\0b", 3)},
        AssignCase{"Bytes256Cut", "", [](FieldValue& v) { v.Assign(k300.data(), 256); },
                   std::string(255, 'w')},
        AssignCase{"NegativeCount", "old", [](FieldValue& v) { v.Assign("abc", -2); }, ""},
        AssignCase{"TextStopsAtZero", "old", [](FieldValue& v) { v.Assign("ab\0cd"); }, "ab"},
        AssignCase{"TextCut", "", [](FieldValue& v) { v.Assign(k300.c_str()); },
                   std::string(255, 'w')},
        AssignCase{"NullText", "old", [](FieldValue& v) { v.Assign(nullptr); }, ""},
        AssignCase{"AppendByte", "ab", [](FieldValue& v) { v.Append('c'); }, "abc"},
        AssignCase{"AppendByteWhenFull", k255, [](FieldValue& v) { v.Append('c'); }, k255},
        AssignCase{"AppendBytes", "ab", [](FieldValue& v) { v.Append("cd", 2); }, "abcd"},
        AssignCase{"AppendBytesCut", std::string(250, 'v'),
                   [](FieldValue& v) { v.Append("0123456789", 10); },
                   std::string(250, 'v') + "01234"},
        AssignCase{"AppendToSelf", "ab", [](FieldValue& v) { v.Append(v.Bytes(), v.Length()); },
                   "abab"},
        AssignCase{"CopyShorterOverLonger", "Lovelace",
                   [](FieldValue& v) { v = FieldValue("Ada"); }, "Ada"},
        AssignCase{"CopyEmptyOverLonger", "Lovelace", [](FieldValue& v) { v = FieldValue(); }, ""},
        AssignCase{"CopyFull", "", [](FieldValue& v) { v = FieldValue(k255.c_str()); }, k255},
        AssignCase{"CopySelf", "abc",
                   [](FieldValue& v) {
                     FieldValue& same = v;
                     v = same;
                   },
                   "abc"},
        AssignCase{"CopyConstructed", "abc",
                   [](FieldValue& v) {
                     const FieldValue copy(v);
                     v.Assign("zz", 2);
                     v = copy;
                   },
                   "abc"}),
    [](const auto& row) { return std::string(row.param.name); });

struct FormCase {
  const char* name;
  // Picks one output form and passes on its result, so the shared test can check both the success
  // flag and the bytes.
  std::function<bool(const FieldRecord&, ByteStream&)> write;
  std::string expected;
};

void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordFormTest : public velko::test::HomeTestWithParam<FormCase> {};

TEST_P(RecordFormTest, Bytes) {
  const FieldRecord record("FNAM", FieldValue("Ann"));
  MemoryByteStream out;
  EXPECT_TRUE(GetParam().write(record, out));
  EXPECT_EQ(out.Bytes(), GetParam().expected);
}

// The stream form is tag, colon, value and a zero byte: 4 + 1 + 3 + 1 = 9 bytes. WriteLine puts
// the given byte in place of that zero, and the tab forms write just the value or just the tag,
// without the colon.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordFormTest,
    testing::Values(
        FormCase{"Stream", [](const FieldRecord& r, ByteStream& s) { return r.WriteTo(s); },
                 std::string("FNAM:Ann\0", 9)},
        FormCase{"MailLine",
                 [](const FieldRecord& r, ByteStream& s) { return r.WriteLine(s, '\n'); },
                 "FNAM:Ann\n"},
        FormCase{"ValueTab", [](const FieldRecord& r, ByteStream& s) { return r.WriteValueTab(s); },
                 "Ann\t"},
        FormCase{"TagTab", [](const FieldRecord& r, ByteStream& s) { return r.WriteTagTab(s); },
                 "FNAM\t"}),
    [](const auto& row) { return std::string(row.param.name); });

// Fails on the first write, which shows whether the record writers hand a stream failure back to
// their caller.
class RefusingStream : public ByteStream {
 public:
  bool Write(const void*, std::size_t) override { return false; }
};

TEST(FieldRecordTest, PacketFormAndFailures) {
  FieldRecord record("FNAM", FieldValue("Ann"));
  PacketBuffer p;
  // The packet form has the same nine bytes as the stream form, placed after the header that the
  // new buffer starts with.
  record.AppendTo(p);
  EXPECT_EQ(Payload(p), std::string("FNAM:Ann\0", 9));

  RefusingStream refusing;
  EXPECT_FALSE(record.WriteTo(refusing));
  EXPECT_FALSE(record.WriteLine(refusing, '\n'));

  // A record made without a tag still has four tag characters, so code that relies on that width
  // keeps working.
  FieldRecord untagged;
  EXPECT_EQ(untagged.TagText(), "????");
  EXPECT_TRUE(untagged.IsEmpty());
  char text[kFieldTextSize];
  record.GetValueText(text);
  EXPECT_STREQ(text, "Ann");
}

TEST(FieldListTest, SetKeepsPlaceAndFindGivesPosition) {
  FieldList list;
  list.Set("FNAM", "Ann");
  list.Set("LNAM", "Lee", 3);
  list.Set("CITY", FieldValue("Oslo"));
  // Starts at a number that is not a right answer, so a Find that leaves it alone is caught.
  // Positions count from 1, which makes the second record 2.
  uint16_t position = 99;
  ASSERT_NE(list.Find("LNAM", &position), nullptr);
  EXPECT_EQ(position, 2);

  // Setting a known tag replaces the value where it stands; moving the record to the end would
  // change both the position and the tag order.
  list.Set("LNAM", "Longer surname");
  EXPECT_EQ(list.Find("LNAM", &position)->Text(), "Longer surname");
  EXPECT_EQ(position, 2);
  EXPECT_THAT(Tags(list), ElementsAre("FNAM", "LNAM", "CITY"));

  // A miss also writes to the position: it goes from 2 to 0, a number no record can have.
  EXPECT_EQ(list.Find("lnam", &position), nullptr) << "tags are case-sensitive";
  EXPECT_EQ(position, 0);
  list.Set("lnam", "lower");
  EXPECT_EQ(list.Count(), 4);

  // The list applies the same limit as a single value, so 300 bytes come back as 255.
  list.Set("FNAM", k300.c_str());
  EXPECT_EQ(list.GetValue("FNAM").Length(), 255);
}

TEST(FieldListTest, AbsentTagsReadEmpty) {
  FieldList list;
  list.Set("FNAM", "Ann");
  const FieldValue& absent = list.GetValue("ZIPC");
  EXPECT_TRUE(absent.IsEmpty());
  // The second list is a temporary, yet the address is the same, so the empty value belongs to no
  // single list and a reference to it does not depend on one.
  EXPECT_EQ(&absent, &FieldList().GetValue("ANY?")) << "one shared empty value";
  // The old text must be overwritten on a miss, or a caller would take the previous field's text
  // for this one.
  char text[kFieldTextSize] = "stale";
  list.GetValueText("ZIPC", text);
  EXPECT_STREQ(text, "");
  list.GetValueText("FNAM", text);
  EXPECT_STREQ(text, "Ann");
  list.RemoveAll();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Find("FNAM"), nullptr);
}

// Lists read from outside can hold thousands of records; past a few dozen
// the list looks tags up through its index, which must keep every rule of
// the short list: first place kept, last value wins, 1-based positions,
// case-sensitive tags, and nothing left behind by RemoveAll or a move.
TEST(FieldListTest, LongListsKeepTheRulesOfShortOnes) {
  // Pairs of tags that differ only in the case of their first letter.
  auto tag = [](int i) {
    // Neighbours share j and differ in the case of the first letter. For i = 2001, j is 1000: 1000
    // % 26 = 12 gives 'M', 38 % 26 = 12 gives 'M' again, and 1000 / 676 = 1, so the tag is "TMM1";
    // i = 2000 gives "tMM1".
    const int j = i / 2;
    return std::string{i % 2 ? 'T' : 't', static_cast<char>('A' + j % 26),
                       static_cast<char>('A' + j / 26 % 26), static_cast<char>('0' + j / 676)};
  };
  constexpr int kCount = 3000;
  FieldList list;
  // The second round sets the same 3000 tags again. The count must not grow, and the round number
  // at the front of the value tells which write won.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kCount; ++i) {
      list.Set(tag(i).c_str(), (std::to_string(round) + ":" + tag(i)).c_str());
    }
  }
  ASSERT_EQ(list.Count(), kCount);
  for (int i : {0, 1, 31, 32, 33, 1000, kCount - 1}) {
    uint16_t position = 0;
    const FieldRecord* record = list.Find(tag(i).c_str(), &position);
    ASSERT_NE(record, nullptr) << tag(i);
    EXPECT_EQ(position, i + 1) << tag(i);
    EXPECT_EQ(record->Text(), "1:" + tag(i));
    EXPECT_EQ(list.At(i).TagText(), tag(i));
  }
  // The third tag character is a letter in the generated tags, so "T999" cannot be among them, and
  // the stale 7 must turn into 0.
  uint16_t position = 7;
  EXPECT_EQ(list.Find("T999", &position), nullptr);
  EXPECT_EQ(position, 0);

  // A lookup after a move shows that the index went along with the records. Move construction and
  // move assignment are checked in turn, the latter into a list that has just been moved from.
  FieldList moved(std::move(list));
  EXPECT_EQ(moved.GetValue(tag(2000).c_str()).Text(), "1:" + tag(2000));
  list = std::move(moved);
  EXPECT_EQ(list.GetValue(tag(2001).c_str()).Text(), "1:" + tag(2001));

  list.RemoveAll();
  EXPECT_EQ(list.Find(tag(5).c_str()), nullptr);
  // Filling in reverse exposes leftovers: a stale index entry would put tag(0) at position 1,
  // whereas it is now the last of 3000.
  for (int i = kCount - 1; i >= 0; --i) list.Set(tag(i).c_str(), "again");
  EXPECT_EQ(list.Count(), kCount);
  EXPECT_EQ(list.At(0).TagText(), tag(kCount - 1)) << "refilled in the new order";
  ASSERT_NE(list.Find(tag(0).c_str(), &position), nullptr);
  EXPECT_EQ(position, kCount);
}

TEST(FieldListTest, MergeUpdatesInPlaceAndAppendsNewTagsInOrder) {
  FieldList mine;
  mine.Set("FNAM", "Ann");
  mine.Set("CITY", "Oslo");
  FieldList other;
  other.Set("ZIPC", "0150");
  other.Set("FNAM", "Bea");
  other.Set("CTRY", "NO");
  // FNAM is known and changes in place, while ZIPC and CTRY are new and go to the end in the order
  // the other list has them.
  mine.Merge(other);
  EXPECT_THAT(Entries(mine), ElementsAre("FNAM=Bea", "CITY=Oslo", "ZIPC=0150", "CTRY=NO"));
  EXPECT_THAT(Entries(other), ElementsAre("ZIPC=0150", "FNAM=Bea", "CTRY=NO"));
  // Here the list being read is also the one being written. Its tags are all known already, so
  // nothing may be added.
  mine.Merge(mine);
  EXPECT_EQ(mine.Count(), 4);
}

// The tags cover what the filters look at: a leading underscore, a leading lowercase letter, and
// capitals followed by lowercase as in "CmDv", which shows that the first character decides. OSY1
// and osy1 differ in case alone. The expected lists below depend on this order.
FieldList SampleList() {
  FieldList list;
  list.Set("FNAM", "Ann");
  list.Set("_CAL", "5550142");
  list.Set("CmDv", "COM2:");
  list.Set("dlpr", "9,");
  list.Set("_MDR", "1");
  list.Set("mFNM", "Lumbervale");
  list.Set("OSY1", "x");
  list.Set("osy1", "y");
  return list;
}

struct FilterCase {
  const char* name;
  int filter;
  std::vector<std::string> tags;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteRecordsFilterTest : public velko::test::HomeTestWithParam<FilterCase> {};

TEST_P(WriteRecordsFilterTest, KeepsTheseTags) {
  const FieldList list = SampleList();
  PacketBuffer p;
  WriteRecords(&p, &list, GetParam().filter);
  const std::string payload = Payload(p);
  // Checked first because the subtraction below would wrap around on a shorter payload and make
  // substr throw.
  ASSERT_GE(payload.size(), 8u);
  EXPECT_EQ(payload.substr(payload.size() - 8), std::string("ZZZZ::\0\0", 8));
  FieldList back;
  // The packet is not finished, so there is no checksum to leave out. Reading with filter 0 drops
  // nothing further, and what comes back shows the writer's filter alone.
  EXPECT_TRUE(ReadRecords(&p, nullptr, &back, 0));
  EXPECT_THAT(Tags(back), ElementsAreArray(GetParam().tags));
}

// 0x60 matters in the mask of the text forms but not here: WriteRecords takes the two filter flags
// and lets other bits pass without effect.
INSTANTIATE_TEST_SUITE_P(
    Runs, WriteRecordsFilterTest,
    testing::Values(
        FilterCase{"None", 0, {"FNAM", "_CAL", "CmDv", "dlpr", "_MDR", "mFNM", "OSY1", "osy1"}},
        FilterCase{
            "Underscore", SkipUnderscoreTags, {"FNAM", "CmDv", "dlpr", "mFNM", "OSY1", "osy1"}},
        FilterCase{"Lowercase", SkipLowercaseTags, {"FNAM", "_CAL", "CmDv", "_MDR", "OSY1"}},
        FilterCase{"Both", SkipLowercaseTags | SkipUnderscoreTags, {"FNAM", "CmDv", "OSY1"}},
        FilterCase{"OtherBitsIgnored",
                   0x60,
                   {"FNAM", "_CAL", "CmDv", "dlpr", "_MDR", "mFNM", "OSY1", "osy1"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The mask of the text forms: any bit of 0x63 drops the '_' tags, 0x01 the
// lowercase ones, through the same filter as the record runs.
TEST(TextFormFilterTest, MapsTheMaskOntoTheRunFilter) {
  // 0x01 is itself part of 0x63, so it yields both flags, while 0x02, 0x20 and 0x40 yield the
  // underscore flag alone. 0x1C and 0x80 share no bit with 0x63 and filter nothing.
  const struct {
    int mask;
    int filter;
  } rows[] = {{0x00, 0},
              {0x01, SkipLowercaseTags | SkipUnderscoreTags},
              {0x02, SkipUnderscoreTags},
              {0x20, SkipUnderscoreTags},
              {0x40, SkipUnderscoreTags},
              {0x63, SkipLowercaseTags | SkipUnderscoreTags},
              {0x1C, 0},
              {0x80, 0}};
  for (const auto& r : rows) EXPECT_EQ(TextFormFilter(r.mask), r.filter) << r.mask;
  EXPECT_TRUE(SkippedByFilter("_EMR", TextFormFilter(0x63)));
  EXPECT_TRUE(SkippedByFilter("dlpr", TextFormFilter(0x63)));
  EXPECT_FALSE(SkippedByFilter("FNAM", TextFormFilter(0x63)));
  EXPECT_FALSE(SkippedByFilter("`abc", TextFormFilter(0x63))) << "the byte before 'a'";
  EXPECT_FALSE(SkippedByFilter("{abc", TextFormFilter(0x63))) << "the byte after 'z'";
}

TEST(RecordRunTest, WriteAppendsOnlyAndIgnoresMissingArguments) {
  FieldList list;
  list.Set("FNAM", "Ann");
  list.Set("EMPT", "");
  PacketBuffer p;
  p.Append("pre", 3);
  WriteRecords(&p, &list, 0);
  // Three bytes already in the buffer, nine for FNAM, six for the empty EMPT and eight for the end
  // record. An empty value is still written as a record of its own.
  EXPECT_EQ(Payload(p), std::string("preFNAM:Ann\0EMPT:\0ZZZZ::\0\0", 3 + 9 + 6 + 8));
  EXPECT_EQ(p.LengthField(), 0u) << "the caller finishes the packet";
  EXPECT_FALSE(p.CheckAppended());

  // With the buffer or the list missing, not even an end record may be added.
  const int32_t before = p.Length();
  WriteRecords(nullptr, &list, 0);
  WriteRecords(&p, nullptr, 0);
  EXPECT_EQ(p.Length(), before);
}

TEST(RecordRunTest, ValuesSurviveTheRoundTrip) {
  FieldList list;
  list.Set("V255", k255.c_str());
  list.Set("V256", k300.data(), 256);
  list.Set("EMPT", "");
  list.Set("HIGH", "\xe9\xff\x7f");
  PacketBuffer p;
  WriteRecords(&p, &list, 0);
  // Finishing adds two checksum bytes and marks them as present, so ReadRecords has to stop short
  // of them. The values cover the length limit, an empty value and bytes above 0x7F.
  p.FinishPacket();
  ASSERT_TRUE(p.IsValidPacket(true));
  FieldList back;
  EXPECT_TRUE(ReadRecords(&p, nullptr, &back, 0));
  EXPECT_THAT(Entries(back), ElementsAre("V255=" + k255, "V256=" + std::string(255, 'w'),
                                         "EMPT=", "HIGH=\xe9\xff\x7f"));
}

TEST(RecordRunTest, ReadTracesAndHonoursOnlyLowercaseFilter) {
  const FieldList list = SampleList();
  PacketBuffer p;
  WriteRecords(&p, &list, 0);
  p.FinishPacket();
  TraceSink trace;
  FieldList back;
  // An entry from before the read, which must be gone afterwards: the list is emptied and not
  // merged into.
  back.Set("OLD!", "gone");
  // Both flags are passed, yet _CAL and _MDR stay. Reading acts on the lowercase flag alone,
  // unlike WriteRecords, which obeys both.
  EXPECT_TRUE(ReadRecords(&p, &trace, &back, SkipLowercaseTags | SkipUnderscoreTags));
  EXPECT_THAT(Tags(back), ElementsAre("FNAM", "_CAL", "CmDv", "_MDR", "OSY1"));
  // The trace follows the same filter as the list, so a skipped record leaves no line here either.
  EXPECT_EQ(trace.text,
            "< FNAM >  Ann\r\n"
            "< _CAL >  5550142\r\n"
            "< CmDv >  COM2:\r\n"
            "< _MDR >  1\r\n"
            "< OSY1 >  x\r\n");
  const int32_t length = p.Length();
  EXPECT_TRUE(ReadRecords(&p, &trace, nullptr, 0)) << "trace alone";
  EXPECT_EQ(p.Length(), length);
  // The missing buffer is noticed before the list is emptied, so the five records from the earlier
  // read survive.
  EXPECT_FALSE(ReadRecords(nullptr, &trace, &back, 0));
  EXPECT_EQ(back.Count(), 5) << "a missing buffer leaves the list alone";
}

struct RunCase {
  const char* name;
  std::string run;  // payload after the header
  // Marks the last two bytes of the run as a checksum.
  bool check_appended;
  // Expected return value: true if an end tag was reached, false if the bytes ran out first.
  // Records read before that point are kept either way.
  bool closed;
  std::vector<std::string> entries;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadRecordsRunTest : public velko::test::HomeTestWithParam<RunCase> {};

// Each run sits in a buffer allocated to exactly its size, so a read past
// the end shows up under the address sanitizer.
TEST_P(ReadRecordsRunTest, Reads) {
  const RunCase& c = GetParam();
  const PacketBuffer p = Received(kHeader + c.run, c.check_appended);
  FieldList list;
  TraceSink trace;
  EXPECT_EQ(ReadRecords(&p, &trace, &list, 0), c.closed);
  EXPECT_THAT(Entries(list), ElementsAreArray(c.entries));
}

// A value cut off by the end of the bytes is dropped, but one that reaches 255 bytes is kept even
// though no zero follows. In NoEndRecordChecksumNotRead the 17 bytes take in the literal's own
// terminator: less two for the checksum, 15 remain and end at 'x', so LNAM has no zero and is
// lost. The byte after a tag is skipped unread, and a bare ZZZZ is enough to close a run.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReadRecordsRunTest,
    testing::Values(
        RunCase{"LongEnd",
                std::string("FNAM:Ann\0LNAM:Lee\0ZZZZ::\0\0", 26),
                false,
                true,
                {"FNAM=Ann", "LNAM=Lee"}},
        RunCase{"ShortEnd",
                std::string("FNAM:Ann\0LNAM:Lee\0ZZZZ:\0", 24),
                false,
                true,
                {"FNAM=Ann", "LNAM=Lee"}},
        RunCase{"ShortEndBeforeChecksum",
                std::string("FNAM:Ann\0ZZZZ:\0\x12\x34", 17),
                true,
                true,
                {"FNAM=Ann"}},
        RunCase{"RepeatedTagKeepsFirstPlace",
                std::string("FNAM:Ann\0LNAM:Lee\0FNAM:Bea\0ZZZZ:\0", 33),
                false,
                true,
                {"FNAM=Bea", "LNAM=Lee"}},
        RunCase{
            "ColonNotExamined", std::string("FNAM=Ann\0ZZZZ:\0", 15), false, true, {"FNAM=Ann"}},
        RunCase{"EndTagOnly", "ZZZZ", false, true, {}}, RunCase{"Empty", "", false, false, {}},
        RunCase{"NoEndRecord", std::string("FNAM:Ann\0", 9), false, false, {"FNAM=Ann"}},
        RunCase{"NoEndRecordChecksumNotRead",
                std::string("FNAM:Ann\0LNAM:x\0", 17),
                true,
                false,
                {"FNAM=Ann"}},
        RunCase{
            "ValueWithoutZero", std::string("FNAM:Ann\0LNAM:Lee", 17), false, false, {"FNAM=Ann"}},
        RunCase{"ValueRunsIntoChecksum", std::string("FNAM:Ann\x12\x00", 10), true, false, {}},
        RunCase{"TagCutShort", std::string("FNAM:Ann\0LNA", 12), false, false, {"FNAM=Ann"}},
        RunCase{"TagWithoutColon", std::string("FNAM:Ann\0LNAM", 13), false, false, {"FNAM=Ann"}},
        RunCase{"LongValueWithoutZero",
                std::string("FNAM:") + std::string(400, 'q'),
                false,
                false,
                {"FNAM=" + std::string(255, 'q')}}),
    [](const auto& row) { return std::string(row.param.name); });

// One reader, two sets of rules, on the same received packet: what the
// strict rules take they read as the lenient ones do; what they refuse the
// lenient rules still read as far as they can, and the strict ones keep
// nothing of it. (The service's table of refused runs is in IntakeTest.)
struct RulesCase {
  const char* name;
  std::string run;
  std::vector<std::string> entries;  // as the lenient rules read them
  const char* lenient_why;           // nullptr: closed by its end record
  const char* strict_why;            // nullptr: taken, with the same entries
};

void PrintTo(const RulesCase& c, std::ostream* os) {
  *os << c.name;
}

class RunRulesTest : public velko::test::HomeTestWithParam<RulesCase> {};

TEST_P(RunRulesTest, StrictTakesWhatLenientReadsOrKeepsNothing) {
  const RulesCase& c = GetParam();
  PacketBuffer p;
  p.Append(c.run.data(), static_cast<int>(c.run.size()));
  p.FinishPacket();
  const int32_t length = p.Length();

  FieldList lenient;
  std::string why;
  EXPECT_EQ(ReadRecords(&p, nullptr, &lenient, 0, RunRules::kLenient, &why),
            c.lenient_why == nullptr);
  if (c.lenient_why) {
    EXPECT_EQ(why, c.lenient_why);
  }
  EXPECT_THAT(Entries(lenient), ElementsAreArray(c.entries));

  FieldList strict;
  strict.Set("OLD!", "x");
  TraceSink trace;
  why.clear();
  const bool taken = ReadRecords(&p, &trace, &strict, 0, RunRules::kStrict, &why);
  EXPECT_EQ(taken, c.strict_why == nullptr) << why;
  if (taken) {
    EXPECT_THAT(Entries(strict), ElementsAreArray(c.entries));
    std::string traced;
    for (const std::string& e : c.entries)
      traced += "< " + e.substr(0, 4) + " >  " + e.substr(5) + "\r\n";
    EXPECT_EQ(trace.text, traced);
  } else {
    EXPECT_EQ(why, c.strict_why);
    EXPECT_EQ(strict.Count(), 0);
  }
  EXPECT_EQ(p.Length(), length);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunRulesTest,
    testing::Values(
        RulesCase{"BothTakeAWellFormedRun",
                  std::string("FNAM:Ann\0EMPT:\0ZZZZ:\0", 21),
                  {"FNAM=Ann", "EMPT="},
                  nullptr,
                  nullptr},
        RulesCase{"RepeatedTag",
                  std::string("FNAM:Ann\0LNAM:Lee\0FNAM:Bea\0ZZZZ::\0\0", 35),
                  {"FNAM=Bea", "LNAM=Lee"},
                  nullptr,
                  "the record at byte 26 repeats the tag FNAM"},
        RulesCase{"NoColon",
                  std::string("FNAM=Ann\0ZZZZ:\0", 15),
                  {"FNAM=Ann"},
                  nullptr,
                  "the record at byte 8 has no ':' after its tag"},
        RulesCase{"BytesAfterTheEndRecord",
                  std::string("FNAM:Ann\0ZZZZ:\0more", 19),
                  {"FNAM=Ann"},
                  nullptr,
                  "the end record at byte 17 is neither ZZZZ:00 nor ZZZZ::00 00 closing the "
                  "packet"},
        RulesCase{"TagNotPrintable",
                  std::string("FN\tM:Ann\0ZZZZ:\0", 15),
                  {"FN\tM=Ann"},
                  nullptr,
                  "the record at byte 8 has a tag that is not four printable characters"},
        RulesCase{"NoEndRecord",
                  std::string("FNAM:Ann\0", 9),
                  {"FNAM=Ann"},
                  "its record run has no end record",
                  "its record run has no end record"},
        RulesCase{"ValueRunsOut",
                  std::string("FNAM:Ann\0LNAM:Lee", 17),
                  {"FNAM=Ann"},
                  "the record at byte 17 runs past the end of the packet",
                  "the record at byte 17 runs past the end of the packet"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RecordRunTest, ShortBuffersAreReadAsEmptyRuns) {
  for (std::size_t size : {0u, 3u, 7u, 8u, 10u}) {
    // Sizes below 8 give part of a header and 8 a bare one. Size 10 adds two 'Z' bytes marked as a
    // checksum, which again leaves no room for records.
    const PacketBuffer p = Received(kHeader.substr(0, std::min<std::size_t>(size, 8)) +
                                        std::string(size > 8 ? size - 8 : 0, 'Z'),
                                    size >= 10);
    FieldList list;
    // A buffer that is too short still empties the list, in contrast to a missing buffer.
    list.Set("OLD!", "x");
    EXPECT_FALSE(ReadRecords(&p, nullptr, &list, 0)) << size;
    EXPECT_EQ(list.Count(), 0) << size;
  }
}

TEST(RecordRunTest, BytesPastTheUsedLengthAreNotRead) {
  PacketBuffer p = Received(kHeader + std::string("FNAM:Ann\0ZZZZ:\0", 15), false);
  // 8 header bytes and the 9 of FNAM. The end record is still in the allocation, so a reader going
  // by the allocated size would wrongly report a closed run.
  p.SetLength(8 + 9);  // the end record lies past the used length
  FieldList list;
  EXPECT_FALSE(ReadRecords(&p, nullptr, &list, 0));
  EXPECT_THAT(Entries(list), ElementsAre("FNAM=Ann"));
}

}  // namespace
