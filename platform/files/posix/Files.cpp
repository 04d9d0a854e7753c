#include "platform/files/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The file `path` leads to: its symbolic links followed (a relative one
// from the link's folder), 40 at most; the path itself when it names no
// link (or nothing). A link to nothing leads to the name it points at,
// where the file is then made. False with errno when a link cannot be
// read or there are too many.
bool FollowLinks(const std::string& path, std::string* target) {
  std::string at = path;
  for (int links = 0; links <= 40; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = std::move(at);
      return true;
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), link, sizeof link);
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= sizeof link) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string to(link, static_cast<size_t>(n));
    at = !to.empty() && to.front() == '/' ? to : FolderOf(at) + "/" + to;
  }
  errno = ELOOP;
  return false;
}

// Says why nothing was replaced: `reason`, and the system's words for
// errno when `withError`. Leaves errno as it was.
void Explain(std::string* why, const std::string& reason, bool withError) {
  const int error = errno;
  if (why) *why = withError ? reason + ": " + std::strerror(error) : reason;
  errno = error;
}

// Gives the new file `fd` the owner and group of the file it replaces.
bool KeepOwner(int fd, const struct stat* old, std::string* why) {
  struct stat now {};
  if (old == nullptr) return true;
  if (::fstat(fd, &now) == 0 && now.st_uid == old->st_uid && now.st_gid == old->st_gid) {
    return true;
  }
  if (::fchown(fd, old->st_uid, old->st_gid) == 0) return true;
  Explain(why,
          "its owner and group (" + std::to_string(old->st_uid) + ":" +
              std::to_string(old->st_gid) + ") cannot be given to the new file",
          true);
  return false;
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
// start) with the mode and, when there is an `old` file, its owner and
// group, and renames it over `path`.
Attempt WriteAndRename(const std::string& path, const std::string& folder, mode_t mode,
                       const struct stat* old, std::span<const std::uint8_t> bytes,
                       const WriteFaults& faults, bool unnamed, std::string* why) {
  std::string temp;
  int raw = -1;
  if (unnamed) {
    raw = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (raw < 0) return Attempt::kNoName;
  } else {
    temp = path + kNamedMark + "XXXXXX";
    raw = ::mkostemp(temp.data(), O_CLOEXEC);
    if (raw < 0) {
      Explain(why, "cannot make a file in " + folder, true);
      return Attempt::kFailed;
    }
  }
  Fd fd(raw);
  ::flock(fd.get(), LOCK_EX);  // ours: no other writer's sweep removes it
  // The owner first: a change of owner clears the set-id bits of the mode.
  bool ok = KeepOwner(fd.get(), old, why);
  if (ok && ::fchmod(fd.get(), mode) != 0) {
    Explain(why, "cannot give the new file its permissions", true);
    ok = false;
  }
  if (ok && !WriteAll(fd.get(), bytes.data(), bytes.size(), faults.failAfterBytes)) {
    Explain(why, "cannot write the new file", true);
    ok = false;
  }
  if (ok && faults.afterWrite) faults.afterWrite();
  if (ok && (faults.failSync || ::fsync(fd.get()) != 0)) {
    if (faults.failSync) errno = EIO;
    Explain(why, "cannot flush the new file to disk", true);
    ok = false;
  }
  // Named only now, whole and on disk, for the rename (which alone can
  // replace the target).
  if (ok && unnamed && (faults.failNaming || !NameUnnamed(fd.get(), path, &temp))) {
    return Attempt::kNoName;
  }
  if (ok && (faults.failRename || ::rename(temp.c_str(), path.c_str()) != 0)) {
    if (faults.failRename) errno = EIO;
    Explain(why, "cannot put the new file in the place of the old", true);
    ok = false;
  }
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

bool MayRun(const std::string& path) {
  return FileExists(path) && ::access(path.c_str(), X_OK) == 0;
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

bool ReplaceFile(const std::string& requested, std::span<const std::uint8_t> bytes,
                 const WriteFaults* faults, std::string* why) {
  WriteFaults none;
  if (!faults) faults = &none;
  if (why) why->clear();
  const auto refuse = [why](int error, const std::string& reason) {
    errno = error;
    Explain(why, reason, false);
    return false;
  };
  // A link is written through: the file it leads to is replaced.
  std::string path;
  if (!FollowLinks(requested, &path)) {
    Explain(why, "its symbolic link cannot be followed", true);
    return false;
  }
  mode_t mode = 0600;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return refuse(EISDIR, "it is a folder");
    if (!S_ISREG(st.st_mode)) return refuse(EINVAL, "it is not a regular file");
    if ((st.st_mode & 0222) == 0) {
      return refuse(EACCES, "it is marked read-only (no write permission for anyone)");
    }
    if (st.st_nlink > 1) {
      return refuse(EMLINK, "it has " + std::to_string(st.st_nlink) +
                                " hard links, and a new file in its place would leave the "
                                "other names with the old contents");
    }
    mode = st.st_mode & 07777;
  }
  const std::string folder = FolderOf(path);
  // An unnamed file in the target's folder, so a writer that dies before
  // the rename leaves nothing behind; where the file system cannot make
  // one or give it a name, a file named from the start.
  const struct stat* old = exists ? &st : nullptr;
  Attempt done = Attempt::kNoName;
  if (!faults->namedTemporary && ::access("/proc/self/fd", X_OK) == 0) {
    done = WriteAndRename(path, folder, mode, old, bytes, *faults, true, why);
  }
  if (done == Attempt::kNoName) {
    done = WriteAndRename(path, folder, mode, old, bytes, *faults, false, why);
  }
  if (done != Attempt::kReplaced) return false;
  // Flush the folder so the new name is on disk too; the file is already
  // whole, so a failure here is not a failed save.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  SweepLeftovers(path);
  return true;
}

std::string LinkedFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  char target[PATH_MAX];
  const char* real = ::realpath(path.c_str(), target);
  return real != nullptr ? real : "";
}

bool CreateFileIfMissing(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() >= 0) return true;
  return errno == EEXIST && FileExists(path);
}

}  // namespace velko::shell
