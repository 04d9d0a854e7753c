// The access-number directory: line parsing, loading, the three fill levels,
// growth, and the shipped "X25NUMS" text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/AccessNumberDirectory.h"
#include "platform/settings/Settings.h"
#include "resources/Resources.h"
#include "wizard/ShippedAccessNumbers.h"

#include "tests/support/HomeTest.h"

using namespace velko::wizard;

using namespace velko::formats;

namespace {

class RecordingList : public AccessNumberList {
 public:
  void ResetContent() override {
    ++resets;
    items.clear();
  }
  void AddString(const char* text) override { items.emplace_back(text); }
  std::vector<std::string> items;
  int resets = 0;
};

// A directory made from `text` laid out like the resource (a trailing zero
// byte that the loader drops).
AccessNumberDirectory FromText(const std::string& text) {
  // The added zero is a real character counted by size(), so the loader's dropped byte is this one
  // and not the last character of `text`.
  std::string bytes = text + '\0';
  // `bytes` is gone once this returns, so the directory's entries must hold their own copies of
  // the text.
  return AccessNumberDirectory(bytes.data(), bytes.size());
}

// Runs one fill into a new list and returns what it received. An empty result does not show
// whether the list was reset; tests that care use RecordingList directly.
std::vector<std::string> Fill(AccessNumberDirectory& dir, int level, const char* country,
                              const char* city) {
  RecordingList list;
  dir.Fill(level, 0, country, city, &list);
  return list.items;
}

// One input line and the three columns it must split into. `name` becomes part of the test's name,
// so it must be unique and hold only letters, digits and underscores.
struct LineCase {
  const char* name;
  std::string line;
  std::string country, city, number;
};
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseLineTest : public velko::test::HomeTestWithParam<LineCase> {};

TEST_P(ParseLineTest, SplitsColumns) {
  const LineCase& c = GetParam();
  // Starts with no entries, so entry 0 can come only from the ParseLine call below and the
  // loader's own line splitting plays no part.
  AccessNumberDirectory dir(nullptr, 0);
  dir.ParseLine(c.line.c_str());
  // Must be an ASSERT: Entry gives null for an index outside the directory, and the checks below
  // dereference it.
  ASSERT_EQ(dir.Count(), 1);
  const AccessNumberEntry* e = dir.Entry(0);
  EXPECT_EQ(e->country, c.country);
  EXPECT_EQ(e->city, c.city);
  EXPECT_EQ(e->number, c.number);
}

// Blanks and tabs are skipped before the city and before the number, but a blank at the end of the
// country is kept. Fields hold at most 29, 29 and 19 characters; the rest of an overlong field is
// dropped and does not spill into the next column, so 40 c's give 29 and the city still starts
// with its own t's.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLineTest,
    testing::Values(
        LineCase{"ThreeColumns", "Japan\tTokyo\t(81) 3 1234567", "Japan", "Tokyo",
                 "(81) 3 1234567"},
        LineCase{"CarriageReturnNotInNumber", "Japan\tTokyo\t(81) 3 1\r", "Japan", "Tokyo",
                 "(81) 3 1"},
        LineCase{"TabAfterCityGivesEmptyNumber", "Germany\tAugsburg\t", "Germany", "Augsburg", ""},
        LineCase{"TwoColumns", "Chad\tN'Djamena", "Chad", "N'Djamena", ""},
        LineCase{"TwoColumnsCarriageReturnNotInCity", "Chad\tN'Djamena\r", "Chad", "N'Djamena", ""},
        LineCase{"OneColumn", "Fiji", "Fiji", "", ""},
        LineCase{"BlankRunBeforeCitySkipped", "Peru\t \t Lima\t  (51) 1", "Peru", "Lima", "(51) 1"},
        LineCase{"CountryKeepsTrailingBlank", "Brunei \tBandar\t(673) 2", "Brunei ", "Bandar",
                 "(673) 2"},
        LineCase{"ColumnAfterNumberIgnored", "A\tB\tC\tD", "A", "B", "C"},
        LineCase{"EmptyCountry", "\tB\tC", "", "B", "C"},
        LineCase{"OverlongFieldsCut",
                 std::string(40, 'c') + "\t" + std::string(35, 't') + "\t" + std::string(25, '9'),
                 std::string(29, 'c'), std::string(29, 't'), std::string(19, '9')}),
    [](const testing::TestParamInfo<LineCase>& row) { return row.param.name; });

TEST(AccessNumberDirectory, NullLineAddsNothing) {
  AccessNumberDirectory dir(nullptr, 0);
  dir.ParseLine(nullptr);
  EXPECT_EQ(dir.Count(), 0);
}

TEST(AccessNumberDirectory, LoadingSplitsLinesAndDropsTheLastByte) {
  // CR LF and LF give the same entries; empty lines (also a lone CR) are skipped.
  AccessNumberDirectory mixed = FromText("A\tB\t1\r\n\n\r\nC\tD\t2\nE\tF\t3");
  // Unlike `mixed`, this text ends in a line feed. The last line must become an entry either way.
  AccessNumberDirectory plain = FromText("A\tB\t1\nC\tD\t2\nE\tF\t3\n");
  ASSERT_EQ(mixed.Count(), 3);
  ASSERT_EQ(plain.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(mixed.Entry(i)->country, plain.Entry(i)->country) << i;
    EXPECT_STREQ(mixed.Entry(i)->city, plain.Entry(i)->city) << i;
    EXPECT_STREQ(mixed.Entry(i)->number, plain.Entry(i)->number) << i;
  }
  EXPECT_STREQ(mixed.Entry(2)->number, "3");

  // The resource's last byte is never text, whatever it holds.
  const char bytes[] = {'A', '\t', 'B', '\t', '1', '2'};
  // Six bytes with no terminator: the loader has to go by the size. Dropping the '2' leaves "A, B,
  // 1", so the number is "1" and not "12".
  AccessNumberDirectory cut(bytes, sizeof bytes);
  ASSERT_EQ(cut.Count(), 1);
  EXPECT_STREQ(cut.Entry(0)->number, "1");

  // With size 0 there is no last byte to drop, so the loader must not take one off the size.
  EXPECT_EQ(AccessNumberDirectory(nullptr, 0).Count(), 0);
  EXPECT_EQ(FromText("").Count(), 0);
  // Valid indexes run from 0 to Count() - 1, here 0 to 2; the count itself and negative values
  // give null.
  EXPECT_EQ(mixed.Entry(3), nullptr);
  EXPECT_EQ(mixed.Entry(-1), nullptr);
}

TEST(AccessNumberDirectory, FillFiltersAndListsAdjacentRepeatsOnce) {
  AccessNumberDirectory dir = FromText(
      "Chile\tSantiago\t(56) 2 1\n"
      "Chile\tSantiago\t(56) 2 1\n"  // identical adjacent number
      "Chile\tSantiago\t(56) 2 3\n"
      "Chile\tValparaiso\t(56) 32 4\n"
      "Germany\tAugsburg\t\n"
      "Germany\tBerlin\t(49) 30 5\n"
      "Chile\tArica\t(56) 58 6\n");  // Chile again, not adjacent
  // The seven rows form three runs: four of Chile, two of Germany, one of Chile. A repeat is
  // dropped only when it follows its equal, so Chile is listed twice; dropping repeats through a
  // set would break this.
  EXPECT_EQ(Fill(dir, 0, nullptr, nullptr),
            (std::vector<std::string>{"Chile", "Germany", "Chile"}));
  EXPECT_EQ(Fill(dir, 0, "", ""), Fill(dir, 0, nullptr, nullptr));
  // The country filter looks at the whole directory and does not stop at the end of the first
  // Chile run, so Arica from the last row is found.
  EXPECT_EQ(Fill(dir, 1, "Chile", nullptr),
            (std::vector<std::string>{"Santiago", "Valparaiso", "Arica"}));
  // Repeats are dropped among numbers too: the three Santiago rows hold two different numbers.
  EXPECT_EQ(Fill(dir, 2, "Chile", "Santiago"), (std::vector<std::string>{"(56) 2 1", "(56) 2 3"}));
  EXPECT_EQ(Fill(dir, 2, "Germany", "Augsburg"), (std::vector<std::string>{""}));
  EXPECT_TRUE(Fill(dir, 1, "chile", nullptr).empty());  // case-sensitive
  // A city filter alone matches that city in every country.
  EXPECT_EQ(Fill(dir, 0, nullptr, "Berlin"), (std::vector<std::string>{"Germany"}));
  // Level numbers other than 1 and 2 take the country.
  EXPECT_EQ(Fill(dir, 7, "Germany", nullptr), (std::vector<std::string>{"Germany"}));
}

TEST(AccessNumberDirectory, FillReplacesOldEntriesButNotFromAnEmptyDirectory) {
  AccessNumberDirectory dir = FromText("Peru\tLima\t(51) 1\n");
  RecordingList list;
  list.items = {"stale"};
  // The directory has a row but the filter matches none. The list is still reset first, so the
  // stale entry goes and nothing replaces it.
  dir.Fill(1, 0, "Nowhere", nullptr, &list);
  EXPECT_EQ(list.resets, 1);
  EXPECT_TRUE(list.items.empty());

  AccessNumberDirectory empty(nullptr, 0);
  list.items = {"kept"};
  empty.Fill(0, 0, nullptr, nullptr, &list);
  // Still 1 from the fill above: an empty directory returns before it resets the list, which
  // leaves the old entries in place.
  EXPECT_EQ(list.resets, 1);
  EXPECT_EQ(list.items, std::vector<std::string>{"kept"});
  dir.Fill(0, 0, nullptr, nullptr, nullptr);  // no list: nothing to do
}

TEST(AccessNumberDirectory, GrowsInStepsAndStopsAtTheSixteenBitLimit) {
  std::string text;
  for (int i = 0; i < 101; ++i) text += "C\tT\t" + std::to_string(i) + "\n";
  AccessNumberDirectory small = FromText(text);
  EXPECT_EQ(small.Count(), 101);
  // Capacity runs ahead of the count: 101 entries have room for 200, so 99 places are free.
  EXPECT_EQ(small.Capacity(), 200);
  EXPECT_STREQ(small.Entry(100)->number, "100");

  text.clear();
  // Gives the loader 50 rows more than it can hold. The extra rows at the end are dropped and the
  // earlier ones stay as they were.
  for (int i = 0; i < AccessNumberDirectory::kMaxCapacity + 50; ++i) {
    text += "C\tT\t" + std::to_string(i) + "\n";
  }
  AccessNumberDirectory full = FromText(text);
  ASSERT_EQ(full.Count(), AccessNumberDirectory::kMaxCapacity);
  EXPECT_EQ(full.Capacity(), AccessNumberDirectory::kMaxCapacity);
  // Numbers count up from 0, so the last entry kept holds kMaxCapacity - 1.
  EXPECT_STREQ(full.Entry(full.Count() - 1)->number,
               std::to_string(AccessNumberDirectory::kMaxCapacity - 1).c_str());
  // A full directory answers null and leaves its count alone, so a caller has to check the result
  // before writing to it.
  EXPECT_EQ(full.AllocEntry(), nullptr);
  EXPECT_EQ(full.Count(), AccessNumberDirectory::kMaxCapacity);
}

// The shipped directory, as the method page loads it.
class ShippedDirectory : public velko::test::HomeTest {
 protected:
  // A fixture member, so gtest builds a new directory for each test.
  ShippedAccessNumberDirectory dir;
};

// The figures here pin the content of the shipped text; a change to its rows has to be matched
// here.
TEST_F(ShippedDirectory, HasTheDirectoryShape) {
  ASSERT_EQ(dir.Count(), 465);
  std::set<std::string> countries;
  // Counts rows for each country and city pair. The pair is the key because a city name alone need
  // not belong to one country.
  std::map<std::pair<std::string, std::string>, int> perCity;
  size_t longest[3] = {0, 0, 0};
  int emptyNumbers = 0;
  for (int i = 0; i < dir.Count(); ++i) {
    const AccessNumberEntry* e = dir.Entry(i);
    countries.insert(e->country);
    ++perCity[{e->country, e->city}];
    longest[0] = std::max(longest[0], std::strlen(e->country));
    longest[1] = std::max(longest[1], std::strlen(e->city));
    longest[2] = std::max(longest[2], std::strlen(e->number));
    if (e->number[0] == '\0') ++emptyNumbers;
  }
  EXPECT_EQ(countries.size(), 162u);
  EXPECT_EQ(perCity.size(), 433u);
  int most = 0;
  for (const auto& [pair, n] : perCity) most = std::max(most, n);
  EXPECT_EQ(most, 6);
  EXPECT_EQ(emptyNumbers, 6);
  // The longest fields, 24, 26 and 17 characters, stay under the limits of 29, 29 and 19, so no
  // shipped field was cut on loading.
  EXPECT_EQ(longest[0], 24u);
  EXPECT_EQ(longest[1], 26u);
  EXPECT_EQ(longest[2], 17u);

  // Adjacency: level 0 lists each country once, level 1 each city once.
  std::vector<std::string> level0 = Fill(dir, 0, nullptr, nullptr);
  // The same figure as the distinct countries above. If the rows of one country were split into
  // two runs, level 0 would list it twice and give more.
  ASSERT_EQ(level0.size(), 162u);
  EXPECT_EQ(level0[0], "USA/Canada Toll Free");
  EXPECT_EQ(level0[1], "Direct Dial");
  size_t pairs = 0;
  for (const std::string& country : level0) {
    pairs += Fill(dir, 1, country.c_str(), nullptr).size();
  }
  // Cities summed over the countries equal the distinct pairs, so the rows of a city are also
  // adjacent within its country.
  EXPECT_EQ(pairs, 433u);
}

TEST_F(ShippedDirectory, FirstRowsCarryTheServiceNumbers) {
  // The expected numbers come from the default settings, so changing either default means changing
  // the first rows of the text as well.
  const std::string tollFree(*velko::settings::DefaultValue(velko::settings::kTollFreeNumber));
  const std::string direct(*velko::settings::DefaultValue(velko::settings::kDirectDialNumber));
  // The Direct Dial row holds the number without its leading "1-". This check makes sure that
  // substr(2) below cuts off just that.
  ASSERT_EQ(direct.substr(0, 2), "1-");
  EXPECT_EQ(Fill(dir, 2, "USA/Canada Toll Free", "Anywhere in USA/Canada"),
            std::vector<std::string>{tollFree});
  EXPECT_EQ(Fill(dir, 2, "Direct Dial", "From Anywhere to USA"),
            std::vector<std::string>{direct.substr(2)});
}

TEST_F(ShippedDirectory, NamedRows) {
  // The trailing blank is part of the country's name in the text. The parser keeps it and the
  // filter compares exactly, so trimming on one side only would leave the city menu empty.
  EXPECT_EQ(Fill(dir, 1, "Brunei ", nullptr), std::vector<std::string>{"Bandar Seri Begawan"});
  EXPECT_TRUE(Fill(dir, 1, "Brunei", nullptr).empty());
  EXPECT_EQ(Fill(dir, 2, "Germany", "Augsburg"), std::vector<std::string>{""});
  EXPECT_EQ(Fill(dir, 2, "United Kingdom", "London").size(), 6u);
}

TEST(ShippedText, LineEndsAndSize) {
  std::optional<QByteArray> text = velko::res::Load(QStringLiteral("text/X25NUMS.txt"));
  ASSERT_TRUE(text.has_value());
  // The size is passed because building the string from the pointer alone would stop at the zero
  // byte that is checked below.
  const std::string bytes(text->constData(), static_cast<size_t>(text->size()));
  EXPECT_EQ(bytes.size(), 15444u);
  EXPECT_EQ(bytes.back(), '\0');
  std::vector<std::string> lines;
  size_t start = 0;
  // Each search starts just past the last line feed, so `start` ends up at whatever follows the
  // final one.
  for (size_t lf = bytes.find('\n'); lf != std::string::npos; lf = bytes.find('\n', start)) {
    lines.push_back(bytes.substr(start, lf - start));
    start = lf + 1;
  }
  ASSERT_EQ(lines.size(), 465u);
  // Only the zero byte follows the last line feed, so the byte the loader drops is not part of a
  // row.
  EXPECT_EQ(bytes.substr(start), std::string(1, '\0'));
  for (size_t i = 0; i < lines.size(); ++i) {
    // Just the first two lines end in CR LF, the others in LF alone; the loader has to cope with
    // both in one text.
    EXPECT_EQ(!lines[i].empty() && lines[i].back() == '\r', i < 2) << "line " << i + 1;
  }
}

}  // namespace
