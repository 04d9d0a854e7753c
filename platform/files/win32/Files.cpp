// Whole-file reads and replacing writes on Windows (see Files.h).
#include "platform/files/Files.h"

#include <aclapi.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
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

bool ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                 const WriteFaults* faults) {
  WriteFaults none;
  if (!faults) faults = &none;
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
      errno = EISDIR;
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {  // marked read-only by the user
      errno = EACCES;
      return false;
    }
  }
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string temp;
  OwnedHandle file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    temp = path + kNamedMark;
    for (int i = 0; i < 6; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
    // No sharing while it is written: no other writer's sweep removes it.
    file.Reset(::CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file.valid()) {
    win32::SetErrno(::GetLastError());
    return false;
  }
  bool ok = WriteAll(file.get(), bytes.data(), bytes.size(), faults->failAfterBytes);
  if (ok && faults->afterWrite) faults->afterWrite();
  if (ok && (faults->failSync || !::FlushFileBuffers(file.get()))) {
    if (!faults->failSync)
      win32::SetErrno(::GetLastError());
    else
      errno = EIO;
    ok = false;
  }
  ok = file.Close() && ok;
  if (ok && faults->failRename) {
    errno = EACCES;
    ok = false;
  }
  if (ok && !::MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    win32::SetErrno(::GetLastError());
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

bool CreateFileIfMissing(const std::string& path) {
  OwnedHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid()) return true;
  return ::GetLastError() == ERROR_FILE_EXISTS && FileExists(path);
}

}  // namespace velko::shell
