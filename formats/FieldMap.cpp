#include "formats/FieldMap.h"

#include <algorithm>
#include <cctype>

#include "formats/FieldRecord.h"

namespace velko::formats {

namespace {

// The decimal number at the start of `text` as the C library's atoi reads
// it (leading blanks, an optional sign, digits up to the first non-digit),
// taken as a 16-bit signed value. Long digit runs saturate before the cut
// to 16 bits, so no input overflows.
int16_t ReadShort(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
  }
  if (negative) value = -value;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
}

// Walks the "TAG ..." lines of a resource the way the loaders do: while
// more than four characters remain, hand the line to `take` (the text from
// the line's start and the index of its line feed, or npos), then go on
// after the line feed.
template <typename Take>
void ForEachLine(std::string_view text, Take take) {
  while (text.size() > 4) {
    size_t lf = text.find('\n');
    take(text, lf);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

}  // namespace

FieldTag MakeTag(std::string_view text) {
  FieldTag tag = kNoTag;
  for (size_t i = 0; i < 4 && i < text.size(); ++i) tag[i] = text[i];
  return tag;
}

bool ParseRuleText(std::string_view text, int16_t& limit, uint32_t& flags) {
  if (text.empty() || text[0] != '@') return false;
  limit = kNoLengthLimit;
  flags &= ~(RuleRequired | RuleDontKeep);
  while (!text.empty()) {
    size_t at = text.find('@');
    std::string_view item = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
    if (item.empty()) continue;
    switch (std::toupper(static_cast<unsigned char>(item[0]))) {
      case 'D':
        flags |= RuleDontKeep;
        break;
      case 'L': {
        int16_t n = ReadShort(item.substr(1));
        if (n != 0) limit = n;
        break;
      }
      case 'R':
        flags |= RuleRequired;
        break;
      default:
        break;
    }
  }
  return true;
}

int FieldMap::BucketOf(int16_t id) {
  // The framework hashes the key as an unsigned machine word.
  return static_cast<int>((static_cast<uint32_t>(static_cast<int32_t>(id)) >> 4) % kBuckets);
}

void FieldMap::Load(std::string_view text) {
  ForEachLine(text, [this](std::string_view line, size_t) {
    int16_t id = ReadShort(line.substr(4));
    if (id > 0) SetAt(id, MakeTag(line));
  });
}

void FieldMap::SetAt(int16_t id, const FieldTag& tag) {
  const int b = BucketOf(id);
  auto& bucket = buckets_[b];
  for (auto& e : bucket) {
    if (e.id == id) {
      if (e.tag == tag) return;
      // The old tag may fall to another id: work both out again.
      e.tag = tag;
      Rebuild();
      return;
    }
  }
  bucket.push_back({id, tag});
  // The new entry comes first in its bucket: it wins over an entry of the
  // same tag in its bucket or a later one.
  const uint32_t word = TagWord(tag.data());
  const auto at = LowerWinner(winners_, word);
  if (at == winners_.end() || at->tag != word) {
    winners_.insert(at, Winner{word, id});
  } else if (b <= BucketOf(at->id)) {
    at->id = id;
  }
}

void FieldMap::Rebuild() {
  winners_.clear();
  for (const auto& bucket : buckets_) {
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
      winners_.push_back({TagWord(it->tag.data()), it->id});
    }
  }
  // Stable: the first of a tag in iteration order stays first.
  std::stable_sort(winners_.begin(), winners_.end(),
                   [](const Winner& a, const Winner& b) { return a.tag < b.tag; });
  winners_.erase(std::unique(winners_.begin(), winners_.end(),
                             [](const Winner& a, const Winner& b) { return a.tag == b.tag; }),
                 winners_.end());
}

FieldTag FieldMap::TagOf(int id) const {
  if (id < INT16_MIN || id > INT16_MAX) return kNoTag;
  const auto& bucket = buckets_[BucketOf(static_cast<int16_t>(id))];
  for (const auto& e : bucket) {
    if (e.id == id) return e.tag;
  }
  return kNoTag;
}

bool FieldMap::Contains(int id) const {
  if (id < INT16_MIN || id > INT16_MAX) return false;
  const auto& bucket = buckets_[BucketOf(static_cast<int16_t>(id))];
  return std::any_of(bucket.begin(), bucket.end(), [id](const Entry& e) { return e.id == id; });
}

int FieldMap::IdOf(const FieldTag& tag) const {
  const uint32_t word = TagWord(tag.data());
  const auto at = LowerWinner(winners_, word);
  return at != winners_.end() && at->tag == word ? at->id : 0;
}

int FieldMap::TagToControlId(const FieldTag& tag, bool allocate, int32_t& nextId) {
  int id = IdOf(tag);
  if (id != 0 || !allocate) return id;
  id = nextId++;
  // Ids live in 16 bits, as in the dialog resources.
  SetAt(static_cast<int16_t>(id), tag);
  return static_cast<int16_t>(id);
}

std::vector<std::pair<int16_t, FieldTag>> FieldMap::Entries() const {
  std::vector<std::pair<int16_t, FieldTag>> out;
  for (const auto& bucket : buckets_) {
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) out.emplace_back(it->id, it->tag);
  }
  return out;
}

size_t FieldMap::size() const {
  size_t n = 0;
  for (const auto& bucket : buckets_) n += bucket.size();
  return n;
}

void FieldRules::Load(std::string_view text) {
  ForEachLine(text, [this](std::string_view line, size_t lf) {
    // The rule text runs up to, not including, the character before the line
    // feed: the closing '@' of a well-formed line.
    size_t count = lf == std::string_view::npos ? 100 : (lf >= 5 ? lf - 5 : 0);
    std::string_view ruleText = line.substr(4, count);
    while (!ruleText.empty() && ruleText.front() == ' ') ruleText.remove_prefix(1);
    FieldRule rule;
    rule.tag = MakeTag(line);
    if (ParseRuleText(ruleText, rule.limit, rule.flags)) rules_.push_back(rule);
  });
}

bool FieldRules::GetRule(const FieldTag& tag, FieldRule& out) const {
  for (const auto& rule : rules_) {
    if (TagWord(rule.tag.data()) == TagWord(tag.data())) {
      out.tag = rule.tag;
      out.limit = rule.limit;
      out.flags = rule.flags | RuleFound;
      return true;
    }
  }
  out.flags &= ~RuleFound;
  return false;
}

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Look back at most three bytes for the lead byte of the character that
  // the cut would fall into.
  for (size_t back = 0; back < 4 && back <= maxBytes; ++back) {
    size_t p = maxBytes - back;
    auto c = static_cast<unsigned char>(text[p]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    size_t len = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 1;
    return text.substr(0, p + len > maxBytes ? p : maxBytes);
  }
  return text.substr(0, maxBytes);
}

}  // namespace velko::formats
