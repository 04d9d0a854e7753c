// Whole-file reads and replacing writes on Windows (see Files.h).
#include "platform/files/Files.h"

#include <aclapi.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/files/win32/Wide.h"

// windows.h names its own ReplaceFile (ReplaceFileW) by that macro.
#undef ReplaceFile

namespace velko::shell {
namespace {

using win32::OwnedHandle;
using win32::Wide;

constexpr const char* kNamedMark = ".tmp-";

bool WriteAll(HANDLE h, const std::uint8_t* data, std::size_t size, long failAfter) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t chunk = size - done;
    if (chunk > (1u << 20)) chunk = 1u << 20;
    if (failAfter >= 0) {
      const std::size_t room = static_cast<std::size_t>(failAfter) > done
                                   ? static_cast<std::size_t>(failAfter) - done
                                   : 0;
      if (room == 0) {
        errno = ENOSPC;
        return false;
      }
      if (chunk > room) chunk = room;
    }
    DWORD written = 0;
    if (!::WriteFile(h, data + done, static_cast<DWORD>(chunk), &written, nullptr)) {
      win32::SetErrno(::GetLastError());
      return false;
    }
    done += written;
  }
  return failAfter < 0 || static_cast<std::size_t>(failAfter) > size;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 || (slash == 2 && path[1] == ':') ? slash + 1 : slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The security descriptor of a file, freed when it goes.
struct Security {
  Security() = default;
  ~Security() {
    if (descriptor) ::LocalFree(descriptor);
  }
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
};

// The system's words for a Win32 error, without the closing full stop.
std::string SystemWords(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = n ? win32::Utf8(std::wstring_view(text, n)) : "";
  if (text) ::LocalFree(text);
  while (!words.empty() &&
         std::string_view(" .\r\n").find(words.back()) != std::string_view::npos) {
    words.pop_back();
  }
  return words.empty() ? "error " + std::to_string(error) : words;
}

// Says why nothing was replaced: `reason` and the words for errno (which
// stays as it was).
void Explain(std::string* why, const std::string& reason) {
  const int error = errno;
  if (why) *why = reason + ": " + std::strerror(error);
  errno = error;
}

// Says why nothing was replaced, `reason` and the system's words for the
// Win32 `error`, and sets errno from it. Returns false.
bool Fail(std::string* why, const std::string& reason, DWORD error) {
  if (why) *why = reason + ": " + SystemWords(error);
  if (error == ERROR_CANT_RESOLVE_FILENAME) {
    errno = ELOOP;  // links that lead round in a circle, or too many
  } else {
    win32::SetErrno(error);
  }
  return false;
}

// The file (or folder) at `path` with its links followed, open for
// `access` alone, shared with every other user of it.
HANDLE OpenFollowingLinks(const std::string& path, DWORD access) {
  return ::CreateFileW(Wide(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Where the open file `file` is, its links followed, in the form a user
// writes ("C:\folder\name", "\\server\share\name", not the system's
// "\\?\" form); empty when the system cannot say.
std::string FinalPath(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      std::wstring_view final(buffer);
      if (final.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + win32::Utf8(final.substr(8));
      if (final.starts_with(L"\\\\?\\")) final.remove_prefix(4);
      return win32::Utf8(final);
    }
    buffer.assign(n, L'\0');  // n counts the closing zero here
  }
  return {};
}

// `path` made absolute, with long names for short ones, for comparing
// with FinalPath.
std::string LongFullPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  full.resize(n);
  DWORD m = ::GetLongPathNameW(full.c_str(), nullptr, 0);
  if (m == 0) return win32::Utf8(full);
  std::wstring longer(m, L'\0');
  m = ::GetLongPathNameW(full.c_str(), longer.data(), m);
  longer.resize(m);
  return win32::Utf8(longer);
}

// The same path, as Windows compares names (without regard to case).
bool SamePath(const std::string& a, const std::string& b) {
  const std::wstring wa = Wide(a), wb = Wide(b);
  return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

// Removes files a killed writer left beside `path`: named after it, a
// minute old, and held by no writer (a writer holds its file open without
// sharing, so the delete fails while it writes).
void SweepLeftovers(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string base = BaseOf(path);
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(Wide(path + kNamedMark + "??????").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME nowFile;
  ::GetSystemTimeAsFileTime(&nowFile);
  ULARGE_INTEGER now{};
  now.LowPart = nowFile.dwLowDateTime;
  now.HighPart = nowFile.dwHighDateTime;
  const ULONGLONG minute = 60ull * 10000000ull;  // in 100 ns
  do {
    const std::string name = win32::Utf8(found.cFileName);
    if (name.size() != base.size() + 5 + 6 || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    ULARGE_INTEGER written{};
    written.LowPart = found.ftLastWriteTime.dwLowDateTime;
    written.HighPart = found.ftLastWriteTime.dwHighDateTime;
    if (now.QuadPart < written.QuadPart + minute) continue;
    ::DeleteFileW(Wide(folder + "\\" + name).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace

bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void UseBinaryStandardStreams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool MakeExecutable(const std::string& path) {
  return FileExists(path);
}

bool MayRun(const std::string& path) {
  return FileExists(path);
}

bool ReadableByOthers(const std::string& path) {
  if (!FileExists(path)) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = Wide(path);
  if (::GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // No list at all lets everyone in.
  bool others = dacl == nullptr;
  const WELL_KNOWN_SID_TYPE groups[] = {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid};
  for (DWORD i = 0; dacl && !others && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (!(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL))) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    for (WELL_KNOWN_SID_TYPE group : groups) {
      if (::IsWellKnownSid(sid, group)) others = true;
    }
  }
  ::LocalFree(descriptor);
  return others;
}

bool ReadFileBytes(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  OwnedHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    win32::SetErrno(::GetLastError());
    return false;
  }
  // A device or a pipe at the path is refused, never waited on.
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EINVAL;
    return false;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[8192];
  while (bytes.size() < limit) {
    std::size_t want = limit - bytes.size();
    if (want > sizeof chunk) want = sizeof chunk;
    DWORD n = 0;
    if (!::ReadFile(file.get(), chunk, static_cast<DWORD>(want), &n, nullptr)) {
      win32::SetErrno(::GetLastError());
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  out = std::move(bytes);
  return true;
}

bool ReplaceFile(const std::string& requested, std::span<const std::uint8_t> bytes,
                 const WriteFaults* faults, std::string* why) {
  WriteFaults none;
  if (!faults) faults = &none;
  if (why) why->clear();
  const auto refuse = [why](int error, const std::string& reason) {
    if (why) *why = reason;
    errno = error;
    return false;
  };
  // A link is written through: the file it leads to is replaced, in its
  // own folder, and the link stays.
  std::string path = requested;
  Security kept;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  {
    OwnedHandle old(OpenFollowingLinks(requested, READ_CONTROL | FILE_READ_ATTRIBUTES));
    if (!old.valid()) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        return Fail(why, "it cannot be opened", error);
      }
      // Nothing there: a new file, unless a link is there that leads nowhere.
      const DWORD own = ::GetFileAttributesW(Wide(requested).c_str());
      if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return refuse(ENOENT, "it is a symbolic link that leads to no file");
      }
    } else {
      BY_HANDLE_FILE_INFORMATION info;
      if (!::GetFileInformationByHandle(old.get(), &info)) {
        return Fail(why, "what it is cannot be read", ::GetLastError());
      }
      if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return refuse(EISDIR, "it is a folder");
      if (::GetFileType(old.get()) != FILE_TYPE_DISK ||
          (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
        return refuse(EINVAL, "it is not a regular file");
      }
      if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        return refuse(EACCES, "it is marked read-only");
      }
      if (info.nNumberOfLinks > 1) {
        return refuse(EMLINK, "it has " + std::to_string(info.nNumberOfLinks) +
                                  " hard links, and a new file in its place would leave the "
                                  "other names with the old contents");
      }
      const std::string final = FinalPath(old.get());
      const DWORD unknown = ::GetLastError();
      const DWORD own = ::GetFileAttributesW(Wide(requested).c_str());
      if (!final.empty()) {
        path = final;
      } else if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return Fail(why, "its symbolic link cannot be followed", unknown);
      }
      // The new file gets the old one's owner, group and permissions (its
      // access list) as it is made. A file system without them has none to keep.
      const DWORD got = ::GetSecurityInfo(
          old.get(), SE_FILE_OBJECT,
          OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          nullptr, nullptr, nullptr, nullptr, &kept.descriptor);
      if (got != ERROR_SUCCESS && got != ERROR_NOT_SUPPORTED && got != ERROR_INVALID_FUNCTION) {
        return Fail(why, "its permissions cannot be read", got);
      }
      const DWORD keptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
      if (info.dwFileAttributes & keptAttributes)
        attributes = info.dwFileAttributes & keptAttributes;
    }
    // Closed before the move, which may not replace a file held open.
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), kept.descriptor, FALSE};
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string temp;
  OwnedHandle file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    temp = path + kNamedMark;
    for (int i = 0; i < 6; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
    // No sharing while it is written: no other writer's sweep removes it.
    file.Reset(::CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0,
                             kept.descriptor ? &security : nullptr, CREATE_NEW, attributes,
                             nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_OWNER || error == ERROR_INVALID_PRIMARY_GROUP) {
      Fail(why, "its owner and group cannot be given to the new file", error);
      errno = EPERM;
      return false;
    }
    return Fail(why, "cannot make a file in " + FolderOf(path), error);
  }
  bool ok = WriteAll(file.get(), bytes.data(), bytes.size(), faults->failAfterBytes);
  if (!ok) Explain(why, "cannot write the new file");
  if (ok && faults->afterWrite) faults->afterWrite();
  if (ok && (faults->failSync || !::FlushFileBuffers(file.get()))) {
    if (!faults->failSync)
      win32::SetErrno(::GetLastError());
    else
      errno = EIO;
    Explain(why, "cannot flush the new file to disk");
    ok = false;
  }
  ok = file.Close() && ok;
  if (ok && faults->failRename) {
    errno = EACCES;
    Explain(why, "cannot put the new file in the place of the old");
    ok = false;
  }
  if (ok && !::MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail(why, "cannot put the new file in the place of the old", ::GetLastError());
    ok = false;
  }
  if (!ok) {
    const int failure = errno;
    ::DeleteFileW(Wide(temp).c_str());
    errno = failure;
    return false;
  }
  SweepLeftovers(path);
  return true;
}

std::string LinkedFile(const std::string& path) {
  OwnedHandle file(OpenFollowingLinks(path, FILE_READ_ATTRIBUTES));
  if (!file.valid()) return {};
  const std::string final = FinalPath(file.get());
  if (final.empty() || SamePath(final, LongFullPath(path))) return {};
  return final;
}

bool CreateFileIfMissing(const std::string& path) {
  OwnedHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid()) return true;
  return ::GetLastError() == ERROR_FILE_EXISTS && FileExists(path);
}

}  // namespace velko::shell
