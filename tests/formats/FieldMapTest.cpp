#include "formats/FieldMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/HomeTest.h"
#include "tests/support/SourceDir.h"

using namespace velko::formats;

namespace {

// Opened in binary so that line feeds and sizes are counted as stored. A file that cannot be
// opened yields an empty string and no error here, so it shows up as failed checks in the calling
// test.
std::string ReadResource(const std::string& name) {
  std::ifstream in(velko::test::SourceDir() + "/resources/data/strings/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

FieldTag T(const char* s) {
  return MakeTag(s);
}

// The halves are loaded one by one, not joined, since the first does not end in a line feed and
// its last line would run into the first line of the second.
FieldMap ProductMap() {
  FieldMap map;
  map.Load(ReadResource("2023.txt"));
  map.Load(ReadResource("2024.txt"));
  return map;
}

TEST(FieldMapResource, HoldsTheProductMapSplitAsShipped) {
  std::string first = ReadResource("2023.txt"), second = ReadResource("2024.txt");
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 92);
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 48);
  EXPECT_EQ(first.substr(0, 19), "REGI 107\nFNAM 1000\n");
  EXPECT_NE(first.back(), '\n');
  EXPECT_EQ(second.substr(second.size() - 9), "BBP8 3298");
  FieldMap map = ProductMap();
  // Neither file ends in a line feed, so they hold 92 + 1 and 48 + 1 lines, together 142. The
  // equal size shows that no line was skipped and no id occurs twice.
  EXPECT_EQ(map.size(), 142u);
  struct Row {
    int id;
    const char* tag;
  };
  for (Row r : {Row{107, "REGI"}, Row{1000, "FNAM"}, Row{1007, "CTRY"}, Row{1125, "NEMA"},
                Row{1183, "NPCS"}, Row{1140, "OSYO"}, Row{2007, "_CAL"}, Row{2026, "dlpr"},
                Row{2032, "CtMn"}, Row{2033, "CiMn"}, Row{3298, "BBP8"}}) {
    EXPECT_EQ(TagText(map.TagOf(r.id)), r.tag) << r.id;
  }
  EXPECT_EQ(TagText(map.TagOf(1001)), "????");
}

// The order matters because a search by tag goes through the entries in this order. The buckets
// fit (id / 16) % 17: 288 gives 18 % 17 = 1, the bucket of 16, and 1000 gives 62 % 17 = 11.
TEST(FieldMap, IteratesBucketsInOrderNewestEntryFirst) {
  // 16 and 288 share bucket 1; 1 sits in bucket 0; 1000 in bucket 11.
  FieldMap map;
  map.Load("AAAA 16\nBBBB 1\nCCCC 288\nDDDD 1000");
  std::vector<int> ids;
  for (auto& [id, tag] : map.Entries()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int>{1, 288, 16, 1000}));
  EXPECT_EQ(FieldMap::BucketOf(1000), 11);

  // The same tag bound twice resolves to the first in iteration order.
  map.SetAt(300, T("AAAA"));  // bucket 1, newest
  // Ids 300 and 16 both carry AAAA now. 300 was added last and so stands at the front of bucket 1,
  // ahead of 16.
  EXPECT_EQ(map.IdOf(T("AAAA")), 300);
  // Reassigning an id keeps its place.
  map.SetAt(16, T("EEEE"));
  ids.clear();
  for (auto& [id, tag] : map.Entries()) ids.push_back(id);
  // 16 still comes last in its bucket: setting an existing id changes the tag in place and does
  // not make the entry the newest.
  EXPECT_EQ(ids, (std::vector<int>{1, 300, 288, 16, 1000}));
  EXPECT_EQ(TagText(map.TagOf(16)), "EEEE");
}

// IdOf keeps its answers as entries come and go; they must stay those of
// a walk in iteration order whatever the order of the changes.
TEST(FieldMap, TagResolvesToTheFirstInIterationOrderAfterEveryChange) {
  // Buckets: 1 -> 0, 16 and 288 -> 1, 300 -> 1, 1000 -> 11, 32 -> 2.
  struct Step {
    int16_t id;
    const char* tag;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"later bucket loses", {{16, "AAAA"}, {1000, "AAAA"}}},
      {"earlier bucket wins", {{1000, "AAAA"}, {16, "AAAA"}, {1, "AAAA"}}},
      {"same bucket: the newest wins", {{16, "AAAA"}, {288, "AAAA"}, {300, "AAAA"}}},
      {"retagging the winner hands the tag on",
       {{16, "AAAA"}, {1000, "AAAA"}, {32, "AAAA"}, {16, "BBBB"}, {32, "CCCC"}}},
      {"retagging a loser keeps the winner", {{1, "AAAA"}, {1000, "AAAA"}, {1000, "BBBB"}}},
      {"retagging to the same tag changes nothing", {{16, "AAAA"}, {288, "AAAA"}, {16, "AAAA"}}},
      {"a tag taken back by its first id", {{1, "AAAA"}, {1, "BBBB"}, {1, "AAAA"}}},
      {"negative and zero ids", {{-5, "AAAA"}, {0, "AAAA"}, {16, "AAAA"}}},
  };
  const char* tags[] = {"AAAA", "BBBB", "CCCC", "ZZZZ"};
  for (const Case& c : cases) {
    FieldMap map;
    map.Load("QQQQ 7\nAAAA 3298");
    for (size_t i = 0; i < c.steps.size(); ++i) {
      map.SetAt(c.steps[i].id, T(c.steps[i].tag));
      for (const char* tag : tags) {
        int walked = 0;
        for (auto& [id, t] : map.Entries()) {
          if (t == T(tag)) {
            walked = id;
            break;
          }
        }
        EXPECT_EQ(map.IdOf(T(tag)), walked) << c.name << ", step " << i << ", " << tag;
      }
    }
  }
}

TEST(FieldMap, ProductMapResolvesTagsToTheirIds) {
  FieldMap map = ProductMap();
  int32_t next = 2901;
  // Ids as the shipped map text gives them.
  struct Row {
    const char* tag;
    int id;
  };
  for (Row r : {Row{"REGI", 107}, Row{"FNAM", 1000}, Row{"CTRY", 1007}, Row{"LNAM", 1119},
                Row{"NEMA", 1125}, Row{"OSYO", 1140}, Row{"_CAL", 2007}, Row{"dlpr", 2026},
                Row{"CtMn", 2032}, Row{"BBP8", 3298}}) {
    EXPECT_EQ(map.TagToControlId(T(r.tag), false, next), r.id) << r.tag;
  }
  // With allocation off, an unknown tag gives 0 and leaves the counter alone. Load stores positive
  // ids only, so 0 cannot be mistaken for a loaded field.
  EXPECT_EQ(map.TagToControlId(T("XXXX"), false, next), 0);
  EXPECT_EQ(next, 2901);
  // Allocation hands out the next dynamic id once per new tag.
  EXPECT_EQ(map.TagToControlId(T("XXXX"), true, next), 2901);
  // The same id comes back because the first call also entered XXXX in the map; otherwise this
  // call would hand out 2902.
  EXPECT_EQ(map.TagToControlId(T("XXXX"), true, next), 2901);
  EXPECT_EQ(map.TagToControlId(T("YYYY"), true, next), 2902);
  EXPECT_EQ(next, 2903);
  EXPECT_EQ(map.TagToControlId(T("FNAM"), true, next), 1000);
}

// Ids are kept as signed 16-bit numbers, and the sign is judged after the wrap: 65537 becomes 1
// and is stored, 40000 becomes -25536 and is dropped. The twenty nines have 0xFFFF as their low 16
// bits, which is -1, so they are dropped too.
TEST(FieldMap, LoadingSkipsLinesWithoutPositiveIds) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::pair<int, const char*>> expected;  // id, tag
  };
  const Case cases[] = {
      {"blanks before the id", "ABCD    42", {{42, "ABCD"}}},
      {"zero and negative ids", "ABCD 0\nEFGH -5\nIJKL 7", {{7, "IJKL"}}},
      {"no number", "ABCD xyz\nEFGH 9", {{9, "EFGH"}}},
      {"digits end at the first non-digit", "ABCD 12x4", {{12, "ABCD"}}},
      {"trailing line feed", "ABCD 5\n", {{5, "ABCD"}}},
      {"short remainder ignored", "ABCD 5\nAB", {{5, "ABCD"}}},
      {"id seen again takes the new tag", "ABCD 5\nEFGH 5", {{5, "EFGH"}}},
      {"id wraps to 16 bits", "ABCD 65537", {{1, "ABCD"}}},
      {"id beyond 16 bits goes negative", "ABCD 40000", {}},
      {"huge digit run", "ABCD 99999999999999999999", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    FieldMap map;
    map.Load(c.text);
    // The size check is what proves that lines were skipped; the loop after it looks at expected
    // entries and would pass for a row that expects none.
    EXPECT_EQ(map.size(), c.expected.size()) << c.name;
    for (auto& [id, tag] : c.expected) EXPECT_EQ(TagText(map.TagOf(id)), tag) << c.name;
  }
}

// A limit of 32767 stands for a rule without a length of its own, as with CTRY and SRNU.
TEST(FieldRules, ProductRulesAsShipped) {
  FieldRules rules;
  rules.Load(ReadResource("2025.txt"));
  struct Row {
    const char* tag;
    int limit;
    bool required, dontKeep;
  };
  const Row rows[] = {
      {"FNAM", 15, true, false},   {"LNAM", 15, true, false},  {"COMP", 30, false, false},
      {"TITL", 30, false, false},  {"ADD1", 30, true, false},  {"ADD2", 30, false, false},
      {"CITY", 30, true, false},   {"STAT", 20, true, false},  {"CTRY", 32767, true, false},
      {"ZIPC", 10, true, false},   {"PHON", 30, true, false},  {"FAXX", 30, false, false},
      {"SRNU", 32767, true, true}, {"EMAL", 40, false, false}, {"CMNT", 45, false, false},
  };
  ASSERT_EQ(rules.All().size(), std::size(rows));
  for (const Row& r : rows) {
    FieldRule rule;
    ASSERT_TRUE(rules.GetRule(T(r.tag), rule)) << r.tag;
    EXPECT_EQ(rule.limit, r.limit) << r.tag;
    EXPECT_EQ(rule.flags,
              RuleFound | (r.required ? RuleRequired : 0) | (r.dontKeep ? RuleDontKeep : 0))
        << r.tag;
  }
  FieldRule rule;
  // Filled beforehand to show what a failed lookup leaves behind. It clears RuleFound and nothing
  // else, so a caller that reuses one rule must look at the result or that flag before using the
  // limit, which may belong to an earlier tag.
  rule.flags = RuleFound | RuleRequired;
  rule.limit = 7;
  EXPECT_FALSE(rules.GetRule(T("OSYO"), rule));
  EXPECT_EQ(rule.flags, RuleRequired);  // only RuleFound cleared
  EXPECT_EQ(rule.limit, 7);
  EXPECT_FALSE(rules.GetRule(T("fnam"), rule));  // tags are case-sensitive
}

TEST(FieldRules, LineParsing) {
  struct Case {
    const char* name;
    const char* text;
    bool stored;
    int limit;
    uint32_t flags;
  };
  // The character before the line feed is taken as the closing @ without a look at it, so "@L15"
  // is read as "@L1" and the limit becomes 1. Without a line feed nothing is cut off, and the R of
  // "@L15@R" counts.
  const Case cases[] = {
      {"well formed", "ABCD @L15@R@\n", true, 15, RuleRequired},
      {"lower-case letters", "ABCD @l12@r@d@\n", true, 12, RuleRequired | RuleDontKeep},
      {"missing closing @ loses the last character", "ABCD @L15\n", true, 1, 0},
      {"no line feed takes the rest", "ABCD @L15@R", true, 15, RuleRequired},
      {"blanks before the text", "ABCD     @D@\n", true, 32767, RuleDontKeep},
      {"not starting with @", "ABCD L15@R@\n", false, 0, 0},
      {"L zero keeps no-length limit", "ABCD @L0@\n", true, 32767, 0},
      {"L without number", "ABCD @L@R@\n", true, 32767, RuleRequired},
      {"unknown items ignored", "ABCD @X@Q9@L8@\n", true, 8, 0},
      {"empty items vanish", "ABCD @@@R@@\n", true, 32767, RuleRequired},
      {"line too short for text", "ABCD\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    FieldRules rules;
    rules.Load(c.text);
    FieldRule rule;
    EXPECT_EQ(rules.GetRule(T("ABCD"), rule), c.stored) << c.name;
    if (!c.stored) continue;
    EXPECT_EQ(rule.limit, c.limit) << c.name;
    // RuleFound comes from the lookup and not from the text, so it is masked out before comparing.
    EXPECT_EQ(rule.flags & ~RuleFound, c.flags) << c.name;
  }
}

TEST(FieldRules, FirstRuleOfATagWins) {
  FieldRules rules;
  rules.Load("ABCD @L5@\nABCD @L9@R@\n");
  FieldRule rule;
  ASSERT_TRUE(rules.GetRule(T("ABCD"), rule));
  EXPECT_EQ(rule.limit, 5);
  // Both lines are kept, so the number of rules can exceed the number of distinct tags.
  EXPECT_EQ(rules.All().size(), 2u);
}

// `max` counts bytes, not characters. A cut inside a character moves back to its start: "ab" and a
// two-byte letter, cut at 3, gives 2 bytes. Stray continuation bytes have no lead byte to go back
// to, so they are cut one by one; stepping back over the whole run would lose the two that fit.
TEST(Utf8Prefix, NeverSplitsACharacter) {
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"short text unchanged", "abc", 5, "abc"},
      {"ascii cut", "abcdef", 4, "abcd"},
      {"two-byte char at the cut", "ab\xC3\xA9", 3, "ab"},
      {"two-byte char fits", "ab\xC3\xA9z", 4, "ab\xC3\xA9"},
      {"three-byte char at the cut", "a\xE2\x82\xAC", 3, "a"},
      {"four-byte char at the cut", "a\xF0\x9F\x98\x80", 4, "a"},
      {"stray continuation bytes are single characters", "ab\x80\x80\x80\x80\x80", 4, "ab\x80\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Prefix(c.text, c.max), c.expected) << c.name;
  // A value of 255 bytes from two-byte letters keeps 127 letters.
  std::string letters;
  for (int i = 0; i < 200; ++i) letters += "\xC3\xA9";
  // 255 is odd, so the limit falls in the middle of the 128th letter and that letter is dropped
  // whole.
  EXPECT_EQ(Utf8Prefix(letters, 255).size(), 254u);
}

}  // namespace
