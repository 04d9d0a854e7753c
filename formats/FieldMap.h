// The binding between page controls and fields: the field map (control id to
// four-byte tag) and the field rules (length limit, required, not kept).
//
// Both come from string resources of the wizard: the map from strings 2023
// and 2024 ("TAG id" lines separated by line feeds), the rules from string
// 2025 ("TAG @L15@R@" lines). The sheet loads them once and owns them; the
// pages ask it for a control's rule, the collecting and filling code asks it
// for a control's tag or a tag's control.
//
// The map keeps the iteration order of the framework's hash map it stands
// in for (17 buckets, hash = id >> 4 modulo 17, newest entry of a bucket
// first), because a tag bound to several controls resolves to the first one
// in that order.
//
// Plain C++, no Qt: the tools and fuzz targets parse the same resources.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velko::formats {

// The string resources of the field map, in the order the wizard loads
// them.
inline constexpr int kFieldMapStringIds[] = {2023, 2024};

// Rule flags. RuleFound is set by a lookup only, never stored.
inline constexpr uint32_t RuleFound = 0x01;
inline constexpr uint32_t RuleRequired = 0x08;
inline constexpr uint32_t RuleDontKeep = 0x10;

// The limit of a rule that names no length.
inline constexpr int16_t kNoLengthLimit = 32767;

// A tag as four bytes; "????" stands for "no tag".
using FieldTag = std::array<char, 4>;

// The tag made of the first four bytes of `text`, padded with '?' when it is
// shorter.
FieldTag MakeTag(std::string_view text);
inline std::string TagText(const FieldTag& tag) {
  return std::string(tag.data(), 4);
}
inline constexpr FieldTag kNoTag = {'?', '?', '?', '?'};

struct FieldRule {
  FieldTag tag = kNoTag;
  int16_t limit = kNoLengthLimit;
  uint32_t flags = 0;
};

// Parses one rule text ("@L15@R" as cut from its line). Returns false, and
// leaves `limit` and `flags` alone, when the text does not begin with '@'.
bool ParseRuleText(std::string_view text, int16_t& limit, uint32_t& flags);

class FieldMap {
 public:
  static constexpr int kBuckets = 17;

  // Adds the entries of one map resource ("TAG id" lines). A line whose id
  // is not a positive 16-bit number is skipped; an id seen again takes the
  // new tag.
  void Load(std::string_view text);

  // Maps `id` to `tag`; an existing entry keeps its place and takes the tag.
  void SetAt(int16_t id, const FieldTag& tag);

  // The tag of `id`; "????" when the id is unmapped.
  FieldTag TagOf(int id) const;
  bool Contains(int id) const;

  // The first id in iteration order whose tag equals `tag`; 0 when none.
  int IdOf(const FieldTag& tag) const;

  // IdOf, and when there is no id and `allocate` is set, maps `nextId` to the
  // tag, returns it and increments `nextId`. Returns 0 when nothing is found
  // and nothing allocated.
  int TagToControlId(const FieldTag& tag, bool allocate, int32_t& nextId);

  // Every entry in iteration order.
  std::vector<std::pair<int16_t, FieldTag>> Entries() const;
  size_t size() const;

  static int BucketOf(int16_t id);

 private:
  struct Entry {
    int16_t id;
    FieldTag tag;
  };
  // Within a bucket the newest entry is at the back.
  std::array<std::vector<Entry>, kBuckets> buckets_;
  // The answer of IdOf for every tag in the map, sorted by the tag's word:
  // a page change looks up every field it fills, and a walk of the whole
  // map per field cost more than the rest of the change.
  struct Winner {
    uint32_t tag;
    int16_t id;
  };
  std::vector<Winner> winners_;
  void Rebuild();
  // The first winner whose tag is not below `word`.
  template <class Winners>
  static auto LowerWinner(Winners& winners, uint32_t word) {
    return std::lower_bound(winners.begin(), winners.end(), word,
                            [](const Winner& w, uint32_t key) { return w.tag < key; });
  }
};

class FieldRules {
 public:
  // Appends the rules of a rules resource, in their order. A rule whose text
  // does not begin with '@' is not stored.
  void Load(std::string_view text);

  // The first rule with `tag`. On success `out` receives tag, limit and flags
  // with RuleFound set; on failure only RuleFound is cleared in `out`.
  bool GetRule(const FieldTag& tag, FieldRule& out) const;

  const std::vector<FieldRule>& All() const { return rules_; }

 private:
  std::vector<FieldRule> rules_;
};

// The longest prefix of the UTF-8 text `text` that holds at most `maxBytes`
// bytes and does not end inside a character. Invalid bytes count as single
// characters.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);

}  // namespace velko::formats
