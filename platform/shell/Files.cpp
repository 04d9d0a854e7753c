#include "platform/shell/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
  std::string temp = path + ".new-XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  bool ok = ::fchmod(fd.get(), mode) == 0 &&
            WriteAll(fd.get(), bytes.data(), bytes.size(), faults->failAfterBytes) &&
            !faults->failSync && ::fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  ok = ok && !faults->failRename && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Flush the folder so the new name is on disk too; the file is already
  // whole, so a failure here is not a failed save.
  Fd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

bool CreateFileIfMissing(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() >= 0) return true;
  return errno == EEXIST && FileExists(path);
}

}  // namespace velko::shell
