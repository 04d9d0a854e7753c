#include "platform/profile/Profile.h"

#include <cstring>

namespace velko::profile {
namespace {

// Byte tables: every name looked up and every byte written passes through
// them, and a table costs no compare per byte.
struct ByteTables {
  char lower[256];
  // Bytes a byte takes written: 1 as it is, 2 for "\\", 4 for "\xhh".
  std::uint8_t escapedValue[256];  // in a value
  std::uint8_t escapedName[256];   // in a key or value name
  signed char hex[256];            // a hex digit's value, or -1
};
constexpr ByteTables MakeTables() {
  ByteTables t{};
  for (int c = 0; c < 256; ++c) {
    t.lower[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const bool plainValue = c >= 0x20 && c <= 0x7e && c != '\\';
    const bool plainName = plainValue && c != '=' && c != '[' && c != ']';
    t.escapedValue[c] = plainValue ? 1 : c == '\\' ? 2 : 4;
    t.escapedName[c] = plainName ? 1 : c == '\\' ? 2 : 4;
    t.hex[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1);
  }
  return t;
}
constexpr ByteTables kTables = MakeTables();

// The cast matters: where char is signed, bytes above 0x7f are negative and would index before the
// table.
char Lower(char c) {
  return kTables.lower[static_cast<unsigned char>(c)];
}

constexpr char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  return kTables.hex[static_cast<unsigned char>(c)];
}

// A name starting with ';' or '#' would make its line a comment: that first
// byte is escaped too.
bool StartsComment(std::string_view name) {
  return !name.empty() && (name[0] == ';' || name[0] == '#');
}

char* WriteHexEscape(char* to, unsigned char c) {
  to[0] = '\\';
  to[1] = 'x';
  to[2] = kHex[c >> 4];
  to[3] = kHex[c & 15];
  return to + 4;
}

// Printable ASCII stays as it is; a backslash, the characters that frame a
// line in names ('=', '[', ']', and ';' or '#' first), and every other byte
// become escapes. The size is counted first, so that the bytes are written
// straight into `out`, which grows once.
void AppendEscaped(std::string& out, std::string_view s, bool framing) {
  const std::uint8_t* escaped = framing ? kTables.escapedName : kTables.escapedValue;
  const bool first = framing && StartsComment(s);
  std::size_t size = first ? 3 : 0;  // the first byte takes 4, not 1
  for (char c : s) size += escaped[static_cast<unsigned char>(c)];

  const std::size_t at = out.size();
  out.resize(at + size);
  char* to = out.data() + at;
  if (first) {
    to = WriteHexEscape(to, static_cast<unsigned char>(s[0]));
    s.remove_prefix(1);
  }
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (escaped[c] == 1) {
      *to++ = ch;
    } else if (escaped[c] == 2) {
      *to++ = '\\';
      *to++ = '\\';
    } else {
      to = WriteHexEscape(to, c);
    }
  }
}

// Decodes the escapes of `s` into `out` (its old contents replaced); false
// on a bad escape. Runs without a backslash are copied whole.
bool Unescape(std::string_view s, std::string& out) {
  out.resize(s.size());  // decoding never lengthens
  char* to = out.data();
  for (std::size_t i = 0;;) {
    const std::size_t slash = s.find('\\', i);
    const std::size_t run = (slash == std::string_view::npos ? s.size() : slash) - i;
    to = std::char_traits<char>::copy(to, s.data() + i, run) + run;
    if (slash == std::string_view::npos) break;
    i = slash;
    if (i + 1 < s.size() && s[i + 1] == '\\') {
      *to++ = '\\';
      i += 2;
    } else if (i + 3 < s.size() && s[i + 1] == 'x' && HexDigit(s[i + 2]) >= 0 &&
               HexDigit(s[i + 3]) >= 0) {
      *to++ = static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
      i += 4;
    } else {
      return false;
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return true;
}

// Decodes hex digits into `out` (its old contents replaced); false when `s`
// is not whole bytes of hex. A bad digit is looked for once at the end, not
// at every byte: stored hex is nearly always good.
bool FromHex(std::string_view s, std::string& out) {
  if (s.size() % 2 != 0) return false;
  out.resize(s.size() / 2);
  char* to = out.data();
  int bad = 0;  // negative once a digit was not hex
  for (const char *p = s.data(), *end = p + s.size(); p != end; p += 2) {
    const int hi = HexDigit(p[0]);
    const int lo = HexDigit(p[1]);
    bad |= hi | lo;
    *to++ = static_cast<char>(hi * 16 + lo);
  }
  return bad >= 0;
}

}  // namespace

// ---- Contents

Contents Contents::Parse(std::string_view text) {
  Contents contents;
  // Names and values are decoded into buffers kept for the whole text: a
  // line allocates only what it adds to the contents.
  std::string key, name, value;
  bool inKey = false;
  std::size_t keyAt = NameIndex::kNone;  // the key's place once it holds a value
  std::size_t entries = 0;
  auto tooLarge = [&] {
    if (++entries <= kEntryLimit) return false;
    contents = Contents();
    contents.tooLarge_ = true;
    return true;
  };
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      inKey = false;
      if (line.back() != ']' || line.size() < 3) continue;
      if (!Unescape(line.substr(1, line.size() - 2), key)) continue;
      if (tooLarge()) return contents;
      inKey = true;
      keyAt = NameIndex::kNone;  // a key without values is not kept
      continue;
    }
    std::size_t eq = line.find('=');
    if (!inKey || eq == std::string_view::npos || eq == 0) continue;
    if (tooLarge()) return contents;
    if (!Unescape(line.substr(0, eq), name)) continue;
    std::string_view rest = line.substr(eq + 1);
    Kind kind = Kind::Text;
    bool decoded = false;
    if (rest.starts_with("text:")) {
      decoded = Unescape(rest.substr(5), value);
    } else if (rest.starts_with("hex:")) {
      kind = Kind::Binary;
      decoded = FromHex(rest.substr(4), value);
    }
    if (!decoded) {
      contents.damaged_.emplace_back(key, name);
      continue;
    }
    if (keyAt == NameIndex::kNone) keyAt = contents.KeyAt(key);
    Put(contents.keys_[keyAt], name, kind, value);
  }
  return contents;
}

std::string Contents::Serialize() const {
  constexpr std::string_view kHeading =
      "; Per-user store of the registration kit. Rewritten whole on every change.\n";
  // Room for the usual store (names and text with few escapes) up front.
  std::size_t estimate = kHeading.size();
  for (const Key& key : keys_) {
    estimate += key.name.size() + 4;
    for (const Entry& e : key.entries) estimate += e.name.size() + 7 + 2 * e.bytes.size();
  }
  std::string out;
  out.reserve(estimate);
  out += kHeading;
  for (const Key& key : keys_) {
    out += "\n[";
    AppendEscaped(out, key.name, true);
    out += "]\n";
    for (const Entry& e : key.entries) {
      AppendEscaped(out, e.name, true);
      if (e.kind == Kind::Text) {
        out += "=text:";
        AppendEscaped(out, e.bytes, false);
      } else {
        out += "=hex:";
        const std::size_t at = out.size();
        out.resize(at + 2 * e.bytes.size());
        char* to = out.data() + at;
        for (char ch : e.bytes) {
          const auto c = static_cast<unsigned char>(ch);
          *to++ = kHex[c >> 4];
          *to++ = kHex[c & 15];
        }
      }
      out += '\n';
    }
  }
  return out;
}

std::size_t Contents::FoldedHash(std::string_view s) {
  // FNV-1a in 64 bits, whatever the width of size_t (32 bits on 32-bit
  // Windows, which keeps the low half).
  std::uint64_t h = 14695981039346656037u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(Lower(c))) * 1099511628211u;
  return static_cast<std::size_t>(h ^ (sizeof(std::size_t) < 8 ? h >> 32 : 0));
}

bool Contents::FoldedEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the names' usual case: spelt alike
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

namespace {

// Lists up to this long are searched in order.
constexpr std::size_t kShortList = 8;

// The first slot to probe for `hash` in a table of `mask` + 1 slots.
std::size_t FirstSlot(std::size_t hash, std::size_t mask) {
  return (hash ^ static_cast<std::size_t>(static_cast<std::uint64_t>(hash) >> 32)) & mask;
}

}  // namespace

template <class Items>
std::size_t Contents::NameIndex::Find(const Items& items, std::string_view name,
                                      std::size_t hash) const {
  if (slots_.empty()) {
    for (const auto& item : items) {
      if (item.hash == hash && FoldedEqual(item.name, name)) {
        return static_cast<std::size_t>(&item - items.data());
      }
    }
    return kNone;
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = FirstSlot(hash, mask);; at = (at + 1) & mask) {
    if (slots_[at] == 0) return kNone;
    const std::size_t position = slots_[at] - 1;
    if (items[position].hash == hash && FoldedEqual(items[position].name, name)) return position;
  }
}

template <class Items>
void Contents::NameIndex::Appended(const Items& items) {
  if (items.size() <= kShortList) return;
  // At most half the slots are taken, so every probe soon meets a free one.
  if (2 * items.size() > slots_.size()) return Rebuild(items);
  Place(items.back().hash, items.size() - 1);
}

template <class Items>
void Contents::NameIndex::Rebuild(const Items& items) {
  slots_.clear();
  if (items.size() <= kShortList) return;
  std::size_t size = 64;
  while (size < 4 * items.size()) size *= 2;
  slots_.resize(size);
  for (std::size_t i = 0; i < items.size(); ++i) Place(items[i].hash, i);
}

void Contents::NameIndex::Place(std::size_t hash, std::size_t position) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = FirstSlot(hash, mask);
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = static_cast<std::uint32_t>(position + 1);
}

const Contents::Key* Contents::FindKey(std::string_view key) const {
  const std::size_t at = keyIndex_.Find(keys_, key, FoldedHash(key));
  return at == NameIndex::kNone ? nullptr : &keys_[at];
}

std::size_t Contents::KeyAt(std::string_view key) {
  const std::size_t hash = FoldedHash(key);
  if (const std::size_t at = keyIndex_.Find(keys_, key, hash); at != NameIndex::kNone) return at;
  keys_.push_back(Key{std::string(key), hash, {}, {}});
  keyIndex_.Appended(keys_);
  return keys_.size() - 1;
}

const Contents::Entry* Contents::FindEntry(std::string_view key, std::string_view name) const {
  const Key* k = FindKey(key);
  if (!k) return nullptr;
  const std::size_t at = k->index.Find(k->entries, name, FoldedHash(name));
  return at == NameIndex::kNone ? nullptr : &k->entries[at];
}

bool Contents::Damaged(std::string_view key, std::string_view name) const {
  for (const auto& [k, n] : damaged_) {
    if (FoldedEqual(k, key) && FoldedEqual(n, name)) return true;
  }
  return false;
}

std::optional<std::string> Contents::ReadText(std::string_view key, std::string_view name) const {
  const Entry* e = FindEntry(key, name);
  if (!e || e->kind != Kind::Text) return std::nullopt;
  return e->bytes;
}

std::optional<std::vector<std::uint8_t>> Contents::ReadBinary(std::string_view key,
                                                              std::string_view name) const {
  const Entry* e = FindEntry(key, name);
  if (!e || e->kind != Kind::Binary) return std::nullopt;
  // Converting char to uint8_t is modulo 256, so a byte stored as a negative char comes back as
  // 128 to 255.
  return std::vector<std::uint8_t>(e->bytes.begin(), e->bytes.end());
}

void Contents::Put(Key& key, std::string_view name, Kind kind, std::string_view bytes) {
  const std::size_t hash = FoldedHash(name);
  if (const std::size_t at = key.index.Find(key.entries, name, hash); at != NameIndex::kNone) {
    Entry& e = key.entries[at];
    e.kind = kind;
    e.bytes.assign(bytes);
    return;
  }
  key.entries.push_back(Entry{std::string(name), hash, kind, std::string(bytes)});
  key.index.Appended(key.entries);
}

void Contents::WriteText(std::string_view key, std::string_view name, std::string_view value) {
  Put(keys_[KeyAt(key)], name, Kind::Text, value);
}

void Contents::WriteBinary(std::string_view key, std::string_view name,
                           std::span<const std::uint8_t> value) {
  Put(keys_[KeyAt(key)], name, Kind::Binary,
      std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

std::vector<Contents::Value> Contents::Values() const {
  std::vector<Value> values;
  for (const Key& key : keys_) {
    for (const Entry& e : key.entries) values.push_back(Value{key.name, e.name, e.kind, e.bytes});
  }
  return values;
}

bool Contents::Remove(std::string_view key, std::string_view name) {
  const std::size_t k = keyIndex_.Find(keys_, key, FoldedHash(key));
  if (k == NameIndex::kNone) return false;
  Key& target = keys_[k];
  const std::size_t at = target.index.Find(target.entries, name, FoldedHash(name));
  if (at == NameIndex::kNone) return false;
  target.entries.erase(target.entries.begin() + static_cast<std::ptrdiff_t>(at));
  target.index.Rebuild(target.entries);
  return true;
}

// ---- What every back-end shares: one value read or written through the
// back-end's Read and Transaction.

Profile Profile::AtPath(std::string path, std::string company, std::string application) {
  return Profile(std::move(path), std::move(company), std::move(application), 0);
}

std::string Profile::KeyPath(std::string_view key) const {
  return "Software\\" + company_ + "\\" + application_ + "\\" + std::string(key);
}

// Reads and parses the whole file on each call, so two calls may see different versions. For
// several values that belong together, call Read once and query the result.
std::optional<std::string> Profile::ReadText(std::string_view key, std::string_view name) const {
  return Read().ReadText(key, name);
}

std::optional<std::vector<std::uint8_t>> Profile::ReadBinary(std::string_view key,
                                                             std::string_view name) const {
  return Read().ReadBinary(key, name);
}

bool Profile::WriteText(std::string_view key, std::string_view name, std::string_view value) const {
  // If the lock or the read failed, the change below lands in empty contents that Commit refuses
  // to write. The lock is released when `t` goes out of scope, after Commit.
  Transaction t(*this);
  t.contents().WriteText(key, name, value);
  return t.Commit();
}

bool Profile::WriteBinary(std::string_view key, std::string_view name,
                          std::span<const std::uint8_t> value) const {
  Transaction t(*this);
  t.contents().WriteBinary(key, name, value);
  return t.Commit();
}

}  // namespace velko::profile
