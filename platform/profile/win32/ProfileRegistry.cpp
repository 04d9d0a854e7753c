// The per-user store on Windows: the registry below HKEY_CURRENT_USER
// (see Profile.h). Texts are REG_SZ and binaries REG_BINARY; the bytes of
// a text are its characters one for one (each byte the character of that
// code), so every text comes back byte for byte whatever the code page.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/files/win32/Wide.h"
#include "platform/profile/Profile.h"

namespace velko::profile {
namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER\\";

std::wstring Chars(std::string_view bytes) {
  std::wstring out(bytes.size(), L'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

// Characters beyond one byte (a value another program wrote) keep their
// low byte; the kit writes none.
std::string Bytes(std::wstring_view chars) {
  std::string out(chars.size(), '\0');
  for (std::size_t i = 0; i < chars.size(); ++i) out[i] = static_cast<char>(chars[i] & 0xff);
  return out;
}

// The key below HKEY_CURRENT_USER that a store's path names.
std::wstring SubKey(const std::string& path) {
  std::string_view p = path;
  if (p.substr(0, kRoot.size()) == kRoot) p.remove_prefix(kRoot.size());
  return Chars(p);
}

std::string SystemMessage(LONG error) {
  wchar_t* text = nullptr;
  ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = text ? win32::Utf8(text) : "error " + std::to_string(error);
  ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out;
}

class Key {
 public:
  Key() = default;
  explicit Key(HKEY k) : key_(k) {}
  ~Key() {
    if (key_) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

// Reads the values of `key` and of its subkeys (their names `prefix`
// onwards) into `out`. False (with *error) when a key cannot be read.
bool ReadTree(HKEY key, const std::wstring& prefix, Contents& out, std::size_t& entries,
              LONG* error) {
  DWORD subkeys = 0, values = 0, longestName = 0, longestValue = 0, longestSub = 0;
  LONG r = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSub, nullptr,
                              &values, &longestName, &longestValue, nullptr, nullptr);
  if (r != ERROR_SUCCESS) {
    *error = r;
    return false;
  }
  const std::string keyName = Bytes(prefix);
  std::wstring name(longestName + 1, L'\0');
  std::vector<BYTE> data(longestValue + 2);
  for (DWORD i = 0; i < values; ++i) {
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = 0;
    r = ::RegEnumValueW(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;  // changed meanwhile; the lock keeps the kit's own out
    if (++entries > Contents::kEntryLimit) return true;
    const std::string valueName = Bytes(std::wstring_view(name.data(), nameSize));
    if (type == REG_BINARY) {
      out.WriteBinary(keyName, valueName, std::span<const std::uint8_t>(data.data(), dataSize));
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
      std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()),
                             dataSize / sizeof(wchar_t));
      if (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
      out.WriteText(keyName, valueName, Bytes(text));
    }
  }
  std::wstring sub(longestSub + 1, L'\0');
  for (DWORD i = 0; i < subkeys; ++i) {
    DWORD subSize = static_cast<DWORD>(sub.size());
    r = ::RegEnumKeyExW(key, i, sub.data(), &subSize, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    const std::wstring child(sub.data(), subSize);
    Key opened;
    r = ::RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, opened.out());
    if (r != ERROR_SUCCESS) {
      *error = r;
      return false;
    }
    if (++entries > Contents::kEntryLimit) return true;
    if (!ReadTree(opened.get(), prefix.empty() ? child : prefix + L"\\" + child, out, entries,
                  error)) {
      return false;
    }
  }
  return true;
}

// Reads the store; an absent key is an empty store. False when a key that
// is there cannot be read (or holds more than the limit), with `problem`.
bool ReadStore(const std::string& path, Contents& out, std::string* problem) {
  out = Contents();
  if (path.empty()) return true;
  Key root;
  LONG r = ::RegOpenKeyExW(HKEY_CURRENT_USER, SubKey(path).c_str(), 0, KEY_READ, root.out());
  if (r == ERROR_FILE_NOT_FOUND) return true;
  std::size_t entries = 0;
  LONG error = r;
  if (r == ERROR_SUCCESS && ReadTree(root.get(), L"", out, entries, &error)) {
    if (entries <= Contents::kEntryLimit) return true;
    out = Contents();
    if (problem) {
      *problem = "holds more than " + std::to_string(Contents::kEntryLimit) + " entries";
    }
    return false;
  }
  out = Contents();
  if (problem) *problem = "cannot be read: " + SystemMessage(error);
  return false;
}

// The mutex's name: one per store, the same in every process of the user.
std::wstring LockName(const std::string& path) {
  std::wstring name = L"Local\\velko-profile-" + SubKey(path);
  for (std::size_t i = 6; i < name.size(); ++i) {
    if (name[i] == L'\\') name[i] = L'/';
  }
  return name;
}

// Splits "A\\B" of a contents key into the subkey to open ("" for the
// store's own key).
std::wstring KeyBelow(const std::wstring& store, std::string_view key) {
  return key.empty() ? store : store + L"\\" + Chars(key);
}

std::size_t Size(std::string_view bytes, Contents::Kind kind) {
  return kind == Contents::Kind::Binary ? bytes.size() : (bytes.size() + 1) * sizeof(wchar_t);
}

}  // namespace

// ---- Profile

Profile::Profile(std::string company, std::string application)
    : company_(std::move(company)), application_(std::move(application)) {
  path_ = std::string(kRoot) + "Software\\" + company_ + "\\" + application_;
}

Profile::Profile(std::string path, std::string company, std::string application, int)
    : path_(std::move(path)), company_(std::move(company)), application_(std::move(application)) {
  if (!path_.empty() && path_.substr(0, kRoot.size()) != kRoot) path_ = std::string(kRoot) + path_;
}

Contents Profile::Read(std::string* problem) const {
  Contents contents;
  if (problem) problem->clear();
  ReadStore(path_, contents, problem);
  return contents;
}

// ---- Transaction

Transaction::Transaction(const Profile& profile, int waitMs) : profile_(profile) {
  if (profile.FilePath().empty()) return;
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, LockName(profile.FilePath()).c_str());
  if (!mutex) return;
  const DWORD waited = ::WaitForSingleObject(mutex, waitMs < 0 ? 0 : static_cast<DWORD>(waitMs));
  // An owner that died without letting go leaves the store as its last
  // whole write: each value is written whole.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    return;
  }
  lockFd_ = static_cast<int>(HandleToLong(mutex));
  readWhole_ = ReadStore(profile.FilePath(), contents_, nullptr);
}

Transaction::~Transaction() {
  if (lockFd_ < 0) return;
  HANDLE mutex = LongToHandle(lockFd_);
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

bool Transaction::Commit() {
  if (!Locked() || !readWhole_) return false;
  // What is stored now (the lock keeps every other writer of the kit out):
  // only changed values are written, and removed ones deleted.
  Contents stored;
  if (!ReadStore(profile_.FilePath(), stored, nullptr)) return false;
  const std::vector<Contents::Value> values = contents_.Values();
  const shell::WriteFaults& faults = profile_.writeFaults();
  if (faults.failAfterBytes >= 0) {
    std::size_t total = 0;
    for (const auto& v : values) total += Size(v.bytes, v.kind);
    if (total >= static_cast<std::size_t>(faults.failAfterBytes)) {
      errno = ENOSPC;
      return false;
    }
  }
  if (faults.failSync || faults.failRename) {
    errno = EIO;
    return false;
  }
  const std::wstring store = SubKey(profile_.FilePath());
  for (const auto& v : values) {
    const bool same = v.kind == Contents::Kind::Text
                          ? stored.ReadText(v.key, v.name) == std::string(v.bytes)
                          : stored.ReadBinary(v.key, v.name) ==
                                std::vector<std::uint8_t>(v.bytes.begin(), v.bytes.end());
    if (same) continue;
    Key key;
    LONG r = ::RegCreateKeyExW(HKEY_CURRENT_USER, KeyBelow(store, v.key).c_str(), 0, nullptr, 0,
                               KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (r != ERROR_SUCCESS) {
      win32::SetErrno(static_cast<DWORD>(r));
      return false;
    }
    const std::wstring name = Chars(v.name);
    if (v.kind == Contents::Kind::Binary) {
      r = ::RegSetValueExW(key.get(), name.c_str(), 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(v.bytes.data()),
                           static_cast<DWORD>(v.bytes.size()));
    } else {
      const std::wstring text = Chars(v.bytes);
      r = ::RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    if (r != ERROR_SUCCESS) {
      win32::SetErrno(static_cast<DWORD>(r));
      return false;
    }
  }
  for (const auto& v : stored.Values()) {
    // A value kept under another kind was written over above.
    if (contents_.ReadText(v.key, v.name) || contents_.ReadBinary(v.key, v.name)) continue;
    Key key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, KeyBelow(store, v.key).c_str(), 0, KEY_SET_VALUE,
                        key.out()) == ERROR_SUCCESS) {
      ::RegDeleteValueW(key.get(), Chars(v.name).c_str());
    }
  }
  return true;
}

}  // namespace velko::profile
