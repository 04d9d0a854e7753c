#include "platform/profile/Profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/shell/Folders.h"

namespace velko::profile {
namespace {

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

constexpr char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Printable ASCII stays as it is; a backslash, the characters that frame a
// line in names ('=', '[', ']', and ';' or '#' first, which would make the
// line a comment), and every other byte become escapes. Runs of plain bytes
// are copied whole.
std::string Escape(std::string_view s, bool framing) {
  std::string out;
  out.reserve(s.size());
  std::size_t plain = 0;  // where the run of bytes kept as they are began
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool frames =
        framing && (c == '=' || c == '[' || c == ']' || (i == 0 && (c == ';' || c == '#')));
    if (c != '\\' && c >= 0x20 && c <= 0x7e && !frames) continue;
    out.append(s.substr(plain, i - plain));
    plain = i + 1;
    if (c == '\\') {
      out += "\\\\";
    } else {
      const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      out.append(escape, sizeof escape);
    }
  }
  out.append(s.substr(plain));
  return out;
}

std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0;;) {
    const std::size_t slash = s.find('\\', i);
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
// what it holds with a store that never saw it.
bool ReadStore(const std::string& path, Contents& out) {
  out = Contents();
  std::vector<std::uint8_t> bytes;
  if (!shell::ReadFileBytes(path, kStoreLimit + 1, bytes)) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
  }
  if (bytes.size() > kStoreLimit) return false;
  out =
      Contents::Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return true;
}

}  // namespace

// ---- Contents

Contents Contents::Parse(std::string_view text) {
  Contents contents;
  std::string key;
  bool inKey = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      inKey = false;
      if (line.back() != ']' || line.size() < 3) continue;
      auto name = Unescape(line.substr(1, line.size() - 2));
      if (!name) continue;
      key = *name;
      inKey = true;
      continue;
    }
    std::size_t eq = line.find('=');
    if (!inKey || eq == std::string_view::npos || eq == 0) continue;
    auto name = Unescape(line.substr(0, eq));
    std::string_view rest = line.substr(eq + 1);
    if (!name) continue;
    if (rest.starts_with("text:")) {
      if (auto value = Unescape(rest.substr(5))) contents.Write(key, *name, Kind::Text, *value);
    } else if (rest.starts_with("hex:")) {
      if (auto value = FromHex(rest.substr(4))) contents.Write(key, *name, Kind::Binary, *value);
    }
  }
  return contents;
}

std::string Contents::Serialize() const {
  std::string out = "; Per-user store of the registration kit. Rewritten whole on every change.\n";
  for (const Key& key : keys_) {
    out += "\n[" + Escape(key.name, true) + "]\n";
    for (const Entry& e : key.entries) {
      out += Escape(e.name, true);
      if (e.kind == Kind::Text) {
        out += "=text:" + Escape(e.bytes, false);
      } else {
        out += "=hex:";
        for (char ch : e.bytes) {
          auto c = static_cast<unsigned char>(ch);
          const char digits[2] = {kHex[c >> 4], kHex[c & 15]};
          out.append(digits, sizeof digits);
        }
      }
      out += '\n';
    }
  }
  return out;
}

const Contents::Entry* Contents::FindEntry(std::string_view key, std::string_view name) const {
  for (const Key& k : keys_) {
    if (!SameName(k.name, key)) continue;
    for (const Entry& e : k.entries) {
      if (SameName(e.name, name)) return &e;
    }
  }
  return nullptr;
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
  return std::vector<std::uint8_t>(e->bytes.begin(), e->bytes.end());
}

void Contents::Write(std::string_view key, std::string_view name, Kind kind, std::string bytes) {
  Key* target = nullptr;
  for (Key& k : keys_) {
    if (SameName(k.name, key)) target = &k;
  }
  if (!target) {
    keys_.push_back(Key{std::string(key), {}});
    target = &keys_.back();
  }
  for (Entry& e : target->entries) {
    if (SameName(e.name, name)) {
      e.kind = kind;
      e.bytes = std::move(bytes);
      return;
    }
  }
  target->entries.push_back(Entry{std::string(name), kind, std::move(bytes)});
}

void Contents::WriteText(std::string_view key, std::string_view name, std::string_view value) {
  Write(key, name, Kind::Text, std::string(value));
}

void Contents::WriteBinary(std::string_view key, std::string_view name,
                           std::span<const std::uint8_t> value) {
  Write(key, name, Kind::Binary, std::string(value.begin(), value.end()));
}

bool Contents::Remove(std::string_view key, std::string_view name) {
  for (Key& k : keys_) {
    if (!SameName(k.name, key)) continue;
    for (auto it = k.entries.begin(); it != k.entries.end(); ++it) {
      if (SameName(it->name, name)) {
        k.entries.erase(it);
        return true;
      }
    }
  }
  return false;
}

// ---- Profile

Profile::Profile(std::string company, std::string application)
    : path_(shell::ConfigFolder(company) + "/" + application + ".profile"),
      company_(std::move(company)),
      application_(std::move(application)) {}

Profile::Profile(std::string path, std::string company, std::string application, int)
    : path_(std::move(path)), company_(std::move(company)), application_(std::move(application)) {}

Profile Profile::AtPath(std::string path, std::string company, std::string application) {
  return Profile(std::move(path), std::move(company), std::move(application), 0);
}

std::string Profile::KeyPath(std::string_view key) const {
  return "Software\\" + company_ + "\\" + application_ + "\\" + std::string(key);
}

Contents Profile::Read() const {
  Contents contents;
  ReadStore(path_, contents);
  return contents;
}

std::optional<std::string> Profile::ReadText(std::string_view key, std::string_view name) const {
  return Read().ReadText(key, name);
}

std::optional<std::vector<std::uint8_t>> Profile::ReadBinary(std::string_view key,
                                                             std::string_view name) const {
  return Read().ReadBinary(key, name);
}

bool Profile::WriteText(std::string_view key, std::string_view name, std::string_view value) const {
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
  std::string lockPath = profile.FilePath() + ".lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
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
  if (Locked()) readWhole_ = ReadStore(profile.FilePath(), contents_);
}

Transaction::~Transaction() {
  if (lockFd_ >= 0) ::close(lockFd_);  // closing releases the lock
}

bool Transaction::Commit() {
  if (!Locked() || !readWhole_) return false;
  std::string text = contents_.Serialize();
  return shell::ReplaceFile(
      profile_.FilePath(),
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      &profile_.writeFaults());
}

}  // namespace velko::profile
