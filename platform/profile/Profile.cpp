/*
 * Keeps named text and binary values in memory and moves them to and from one text file. ReadStore
 * loads the file and Contents::Parse unescapes its lines into vectors in file order, with hash
 * indexes beside them for lookup; Serialize does the reverse. Changes touch only the Contents in
 * memory until Transaction::Commit writes them out. A Transaction must take its lock first and
 * read second, and it commits only if both succeeded. Profile's single writes each wrap one
 * Transaction, while its reads parse the file afresh without a lock.
 */
#include "platform/profile/Profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/shell/Folders.h"

namespace velko::profile {
namespace {

// Byte tables: every name looked up and every byte written passes through
// them, and a table costs no compare per byte.
struct ByteTables {
  char lower[256];
  bool plainValue[256];  // written as it is in a value
  bool plainName[256];   // written as it is in a key or value name
  // Declared signed because plain char is unsigned on some platforms, where -1 would turn into 255
  // and pass the checks for >= 0.
  signed char hex[256];  // a hex digit's value, or -1
};
constexpr ByteTables MakeTables() {
  ByteTables t{};
  for (int c = 0; c < 256; ++c) {
    t.lower[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Line breaks and other control bytes are not plain, so an escaped value always stays on one
    // line and Parse can split the text at '\n'.
    t.plainValue[c] = c >= 0x20 && c <= 0x7e && c != '\\';
    t.plainName[c] = t.plainValue[c] && c != '=' && c != '[' && c != ']';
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

// Names compare without regard to ASCII case: they are looked up folded.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

constexpr char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  return kTables.hex[static_cast<unsigned char>(c)];
}

// Printable ASCII stays as it is; a backslash, the characters that frame a
// line in names ('=', '[', ']', and ';' or '#' first, which would make the
// line a comment), and every other byte become escapes. Runs of plain bytes
// are copied whole; the result is appended to `out`.
void AppendEscaped(std::string& out, std::string_view s, bool framing) {
  // `framing` is true for key and value names, whose '=', '[' and ']' would confuse Parse, and
  // false for text values, where they stay as they are. As a name, a=b is written a\x3db.
  const bool* plainTable = framing ? kTables.plainName : kTables.plainValue;
  std::size_t plain = 0;  // where the run of bytes kept as they are began
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A ';' or '#' is escaped only at the start of a name; in a;b it stays, since Parse looks for
    // comment marks only at the start of a line.
    if (plainTable[c] && !(framing && i == 0 && (c == ';' || c == '#'))) continue;
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    if (c == '\\') {
      out += "\\\\";
    } else {
      const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      out.append(escape, sizeof escape);
    }
  }
  out.append(s.data() + plain, s.size() - plain);
}

// Undoes AppendEscaped by copying the stretch up to each backslash and then decoding the escape:
// a\x5db gives "a", then 5 * 16 + 13 = 93, which is ']', then "b". An escape cut short or of
// another form fails the whole string, so a half-decoded name or value is never returned.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0;;) {
    const std::size_t slash = s.find('\\', i);
    // With no backslash left the count is npos, which takes the rest. `i` may equal the size here,
    // after an escape that ends the string; substr then gives an empty piece.
    out.append(s.substr(i, slash == std::string_view::npos ? slash : slash - i));
    if (slash == std::string_view::npos) return out;
    i = slash;
    if (i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      i += 2;
    } else if (i + 3 < s.size() && s[i + 1] == 'x' && HexDigit(s[i + 2]) >= 0 &&
               HexDigit(s[i + 3]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
      i += 4;
    } else {
      return std::nullopt;
    }
  }
}

// Takes two digits per byte, in either case: 0aFF gives the bytes 10 and 255. An empty input gives
// an empty string, not nullopt, so an empty binary value survives a round trip.
std::optional<std::string> FromHex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out(s.size() / 2, '\0');
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = HexDigit(s[i]);
    int lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i / 2] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// The store is small; a file beyond this size is not ours.
constexpr std::size_t kStoreLimit = 16u << 20;

// Reads the store file into `out` (empty when there is none). Returns false
// when a file is there but cannot be read whole, so that no one replaces
// what it holds with a store that never saw it; `problem` then says why.
bool ReadStore(const std::string& path, Contents& out, std::string* problem) {
  out = Contents();
  std::vector<std::uint8_t> bytes;
  // One byte over the limit is asked for so that a file of exactly the limit can be told from a
  // larger one by the size check below.
  if (!shell::ReadFileBytes(path, kStoreLimit + 1, bytes)) {
    // Saved at once, because the lstat and stat calls below may overwrite errno before the message
    // is built.
    const int error = errno;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a missing target counts as a file that
    // is there, and the read fails. Only a path with nothing at it gives an empty store and
    // success.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
    if (problem) {
      *problem = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)
                     ? "is not a regular file"
                     : std::string("cannot be read: ") + std::strerror(error);
    }
    return false;
  }
  if (bytes.size() > kStoreLimit) {
    if (problem) *problem = "is larger than 16 MiB";
    return false;
  }
  out =
      Contents::Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (out.TooLarge()) {
    if (problem) {
      *problem = "holds more than " + std::to_string(Contents::kEntryLimit) + " entries";
    }
    return false;  // Parse left the contents empty
  }
  return true;
}

}  // namespace

// ---- Contents

Contents Contents::Parse(std::string_view text) {
  Contents contents;
  std::string key;
  bool inKey = false;
  std::size_t entries = 0;
  // Counts one entry and, past the limit, drops all that was parsed so far: 10000 entries are
  // kept, the 10001st empties the contents. Callers must return at once when it gives true.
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
    // Accepts files with CRLF line ends. A carriage return that belongs to a value is written as
    // \x0d, so it is not lost here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // Cleared before the header is checked, so that values below a malformed header are skipped
      // instead of landing in the key before it.
      inKey = false;
      if (line.back() != ']' || line.size() < 3) continue;
      auto name = Unescape(line.substr(1, line.size() - 2));
      if (!name) continue;
      if (tooLarge()) return contents;
      // Only the name is noted; the key itself is created by the first value written to it. A
      // header repeated later in the text adds to the same key.
      key = *name;
      inKey = true;
      continue;
    }
    // The first '=' is the separator, since names have theirs escaped: a\x3db=text:c=d is the name
    // a=b with the value c=d.
    std::size_t eq = line.find('=');
    if (!inKey || eq == std::string_view::npos || eq == 0) continue;
    if (tooLarge()) return contents;
    auto name = Unescape(line.substr(0, eq));
    std::string_view rest = line.substr(eq + 1);
    if (!name) continue;
    std::optional<std::string> value;
    if (rest.starts_with("text:")) {
      // The condition tests whether decoding succeeded, not whether the text is empty. The value
      // is copied into Write, not moved, and `value` stays set for the check below.
      if ((value = Unescape(rest.substr(5)))) contents.Write(key, *name, Kind::Text, *value);
    } else if (rest.starts_with("hex:")) {
      if ((value = FromHex(rest.substr(4)))) contents.Write(key, *name, Kind::Binary, *value);
    }
    // Also reached when the part after '=' has neither known prefix. The names are folded because
    // Damaged compares folded pairs.
    if (!value) contents.damaged_.emplace_back(Fold(key), Fold(*name));
  }
  return contents;
}

// Writes keys and entries in vector order, so unchanged ones keep their places. Contents does not
// hold comment lines, so those in the file that was read are not written back.
std::string Contents::Serialize() const {
  std::string out = "; Per-user store of the registration kit. Rewritten whole on every change.\n";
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
        std::size_t at = out.size();
        // Grows the string once for all digits, then fills it by position; two bytes 0x0a 0xff add
        // the four characters 0aff.
        out.resize(at + 2 * e.bytes.size());
        for (char ch : e.bytes) {
          auto c = static_cast<unsigned char>(ch);
          out[at++] = kHex[c >> 4];
          out[at++] = kHex[c & 15];
        }
      }
      out += '\n';
    }
  }
  return out;
}

// Must fold exactly as FoldedEqual does: names that compare equal have to hash alike, or a lookup
// spelt differently would miss. The multiplication is meant to wrap around.
std::size_t Contents::FoldedHash::operator()(std::string_view s) const {
  std::size_t h = 14695981039346656037u;  // FNV-1a
  for (char c : s) h = (h ^ static_cast<unsigned char>(Lower(c))) * 1099511628211u;
  return h;
}

bool Contents::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the names' usual case: spelt alike
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The indexes hold positions, not pointers, so they stay right when a vector reallocates or the
// Contents is copied. The returned pointer is good only until a key is added.
const Contents::Key* Contents::FindKey(std::string_view key) const {
  auto it = keyIndex_.find(key);
  return it == keyIndex_.end() ? nullptr : &keys_[it->second];
}

Contents::Key& Contents::KeyFor(std::string_view key) {
  if (auto it = keyIndex_.find(key); it != keyIndex_.end()) return keys_[it->second];
  // The position is taken before push_back, when size() is still the index the new key will get.
  // The key keeps the spelling it was first written with.
  keyIndex_.emplace(std::string(key), keys_.size());
  keys_.push_back(Key{std::string(key), {}, {}});
  return keys_.back();
}

const Contents::Entry* Contents::FindEntry(std::string_view key, std::string_view name) const {
  const Key* k = FindKey(key);
  if (!k) return nullptr;
  auto it = k->index.find(name);
  return it == k->index.end() ? nullptr : &k->entries[it->second];
}

bool Contents::Damaged(std::string_view key, std::string_view name) const {
  const std::pair<std::string, std::string> wanted(Fold(key), Fold(name));
  for (const auto& d : damaged_) {
    if (d == wanted) return true;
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

// Parse and both public setters end here. A name already present, in whatever case, keeps its
// first spelling and position while kind and bytes are replaced, so of two decodable lines for one
// name the later wins.
void Contents::Write(std::string_view key, std::string_view name, Kind kind, std::string bytes) {
  Key& target = KeyFor(key);
  auto it = target.index.find(name);
  if (it == target.index.end()) {
    target.index.emplace(std::string(name), target.entries.size());
    target.entries.push_back(Entry{std::string(name), kind, std::move(bytes)});
    return;
  }
  Entry& e = target.entries[it->second];
  e.kind = kind;
  e.bytes = std::move(bytes);
}

void Contents::WriteText(std::string_view key, std::string_view name, std::string_view value) {
  Write(key, name, Kind::Text, std::string(value));
}

void Contents::WriteBinary(std::string_view key, std::string_view name,
                           std::span<const std::uint8_t> value) {
  Write(key, name, Kind::Binary, std::string(value.begin(), value.end()));
}

bool Contents::Remove(std::string_view key, std::string_view name) {
  auto k = keyIndex_.find(key);
  if (k == keyIndex_.end()) return false;
  Key& target = keys_[k->second];
  auto it = target.index.find(name);
  if (it == target.index.end()) return false;
  // Copied out because the index entry is erased before the loop that needs the position.
  const std::size_t at = it->second;
  target.entries.erase(target.entries.begin() + static_cast<std::ptrdiff_t>(at));
  target.index.erase(it);
  // Entries behind the removed one moved down by one. Removing the second of three turns index 2
  // into 1 and leaves 0 alone; without this, later lookups would hit the wrong entry or run past
  // the end.
  for (auto& [folded, index] : target.index) {
    if (index > at) --index;
  }
  return true;
}

// ---- Profile

Profile::Profile(std::string company, std::string application)
    : company_(std::move(company)), application_(std::move(application)) {
  // Uses the member because the parameter has already been moved from.
  const std::string folder = shell::ConfigFolder(company_);
  if (!folder.empty()) path_ = folder + "/" + application_ + ".profile";
}

// The trailing int is never read; AtPath passes 0 to reach this private constructor.
Profile::Profile(std::string path, std::string company, std::string application, int)
    : path_(std::move(path)), company_(std::move(company)), application_(std::move(application)) {}

Profile Profile::AtPath(std::string path, std::string company, std::string application) {
  return Profile(std::move(path), std::move(company), std::move(application), 0);
}

std::string Profile::KeyPath(std::string_view key) const {
  return "Software\\" + company_ + "\\" + application_ + "\\" + std::string(key);
}

Contents Profile::Read(std::string* problem) const {
  Contents contents;
  // Cleared here because ReadStore sets it only on failure. Its result can be ignored: on failure
  // the contents are empty, and TooLarge() still tells when the entry limit was the cause.
  if (problem) problem->clear();
  ReadStore(path_, contents, problem);
  return contents;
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

// ---- Transaction

Transaction::Transaction(const Profile& profile, int waitMs) : profile_(profile) {
  if (profile.FilePath().empty()) return;  // no per-user folder: nothing to lock or write
  std::string lockPath = profile.FilePath() + ".lock";
  // The lock sits on a file of its own because Commit replaces the store file: a lock on that
  // would stay with the old file while others lock the new one. O_CLOEXEC keeps a program started
  // meanwhile from inheriting the descriptor and holding the lock on.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // flock has no time-out, so it is tried without blocking every 5 ms. The deadline is checked
    // after an attempt, so a wait of 0 still tries once. Errors other than a held lock or an
    // interrupting signal end the wait at once.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) ||
          std::chrono::steady_clock::now() >= deadline) {
        ::close(fd);
        fd = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  lockFd_ = fd;
  // Read only once the lock is held, so the contents include what the last holder committed. An
  // absent file counts as read whole, which lets the first Commit create it.
  if (Locked()) readWhole_ = ReadStore(profile.FilePath(), contents_, nullptr);
}

Transaction::~Transaction() {
  if (lockFd_ >= 0) ::close(lockFd_);  // closing releases the lock
}

bool Transaction::Commit() {
  // Without `readWhole_`, contents left empty by a failed read would overwrite a file that still
  // holds values.
  if (!Locked() || !readWhole_) return false;
  std::string text = contents_.Serialize();
  return shell::ReplaceFile(
      profile_.FilePath(),
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      &profile_.writeFaults());
}

}  // namespace velko::profile
