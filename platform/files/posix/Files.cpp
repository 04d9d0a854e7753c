#include "platform/files/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace velko::shell {
namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close worked (it can report a late write error).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, long failAfter) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t chunk = size - done;
    if (failAfter >= 0) {
      std::size_t room = static_cast<std::size_t>(failAfter) > done
                             ? static_cast<std::size_t>(failAfter) - done
                             : 0;
      if (room == 0) {
        errno = ENOSPC;
        return false;
      }
      if (chunk > room) chunk = room;
    }
    ssize_t n = ::write(fd, data + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return failAfter < 0 || static_cast<std::size_t>(failAfter) > size;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What follows a target's name in the names of the files written beside
// it: an unnamed file given its name once whole, and (where the file
// system cannot make unnamed files) a file named from the start.
constexpr const char* kLinkedMark = ".new-";
constexpr const char* kNamedMark = ".tmp-";

// Gives the unnamed file `fd` a free name beside `path` (in *name).
bool NameUnnamed(int fd, const std::string& path, std::string* name) {
  const std::string source = "/proc/self/fd/" + std::to_string(fd);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = path + kLinkedMark;
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      *name = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Removes what writers of `path` left beside it when they died: files
// named after it that no writer holds any more. A linked file is held
// before it has its name, so one that is not held is a dead writer's; a
// file named from the start is made before its writer can hold it, so it
// must also be a minute old.
void SweepLeftovers(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string base = path.substr(path.rfind('/') + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const time_t minuteAgo = ::time(nullptr) - 60;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const std::size_t mark = base.size() + 5;  // ".new-" or ".tmp-"
    if (name.size() != mark + 6 || name.compare(0, base.size(), base) != 0) continue;
    const bool linked = name.compare(base.size(), 5, kLinkedMark) == 0;
    if (!linked && name.compare(base.size(), 5, kNamedMark) != 0) continue;
    const std::string full = folder + "/" + name;
    Fd fd(::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {
    }, now{};
    if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
        (!linked && held.st_mtime > minuteAgo) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    // Still the same file under that name (its writer did not just rename it).
    if (::lstat(full.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino) {
      ::unlink(full.c_str());
    }
  }
  ::closedir(dir);
}

// How one attempt at writing the new file went.
enum class Attempt { kReplaced, kFailed, kNoName };

// Writes `bytes` to a new file in `folder` (unnamed, or named from the
// start) and renames it over `path`.
Attempt WriteAndRename(const std::string& path, const std::string& folder, mode_t mode,
                       std::span<const std::uint8_t> bytes, const WriteFaults& faults,
                       bool unnamed) {
  std::string temp;
  int raw = -1;
  if (unnamed) {
    raw = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (raw < 0) return Attempt::kNoName;
  } else {
    temp = path + kNamedMark + "XXXXXX";
    raw = ::mkostemp(temp.data(), O_CLOEXEC);
    if (raw < 0) return Attempt::kFailed;
  }
  Fd fd(raw);
  ::flock(fd.get(), LOCK_EX);  // ours: no other writer's sweep removes it
  bool ok = ::fchmod(fd.get(), mode) == 0 &&
            WriteAll(fd.get(), bytes.data(), bytes.size(), faults.failAfterBytes);
  if (ok && faults.afterWrite) faults.afterWrite();
  ok = ok && !faults.failSync && ::fsync(fd.get()) == 0;
  // Named only now, whole and on disk, for the rename (which alone can
  // replace the target).
  if (ok && unnamed && (faults.failNaming || !NameUnnamed(fd.get(), path, &temp))) {
    return Attempt::kNoName;
  }
  ok = ok && !faults.failRename && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int failure = errno;
    if (!temp.empty()) ::unlink(temp.c_str());
    errno = failure;
    return Attempt::kFailed;
  }
  // The lock is let go only now, with the close; the bytes are on disk
  // since the flush, so the close has nothing left to report.
  return Attempt::kReplaced;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void UseBinaryStandardStreams() {}

bool MakeExecutable(const std::string& path) {
  return FileExists(path) && ::chmod(path.c_str(), 0755) == 0;
}

bool ReadableByOthers(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool ReadFileBytes(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  // Non-blocking, so a pipe or a device at the path is refused below instead
  // of holding the caller; reads of a regular file are not affected.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[8192];
  while (bytes.size() < limit) {
    std::size_t want = limit - bytes.size();
    if (want > sizeof chunk) want = sizeof chunk;
    ssize_t n = ::read(fd.get(), chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & 0222) == 0) return false;  // marked read-only by the user
    mode = st.st_mode & 07777;
  }
  const std::string folder = FolderOf(path);
  // An unnamed file in the target's folder, so a writer that dies before
  // the rename leaves nothing behind; where the file system cannot make
  // one or give it a name, a file named from the start.
  Attempt done = Attempt::kNoName;
  if (!faults->namedTemporary && ::access("/proc/self/fd", X_OK) == 0) {
    done = WriteAndRename(path, folder, mode, bytes, *faults, true);
  }
  if (done == Attempt::kNoName) done = WriteAndRename(path, folder, mode, bytes, *faults, false);
  if (done != Attempt::kReplaced) return false;
  // Flush the folder so the new name is on disk too; the file is already
  // whole, so a failure here is not a failed save.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  SweepLeftovers(path);
  return true;
}

bool CreateFileIfMissing(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() >= 0) return true;
  return errno == EEXIST && FileExists(path);
}

}  // namespace velko::shell
