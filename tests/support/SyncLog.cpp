// A library a test puts before a program with LD_PRELOAD to see when the
// program's files reach the disk: it appends one line per event to the
// file named by VELKO_SYNC_LOG, in the order the events happened, across
// all the program's threads:
//   write PATH   a write to a file whose path begins with VELKO_SYNC_WATCH
//   sync PATH    fsync or fdatasync of such a file
//   send HEX     bytes sent on a socket: the first 8 of them, in hex
// The path is the descriptor's (/proc/self/fd), so VELKO_SYNC_WATCH names
// the file as the kernel does: an absolute path without symbolic links.
// Each call goes on to the C library's own function; nothing else changes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using SyncFn = int (*)(int);
using SendFn = ssize_t (*)(int, const void*, size_t, int);

WriteFn RealWrite() {
  static const WriteFn fn = Next<WriteFn>("write");
  return fn;
}

int LogFd() {
  static const int fd = [] {
    const char* path = std::getenv("VELKO_SYNC_LOG");
    return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  }();
  return fd;
}

// One write of the whole line, so lines of threads never interleave.
void Log(const std::string& line) {
  if (LogFd() >= 0) RealWrite()(LogFd(), line.data(), line.size());
}

// The path of fd when it is a watched file, else "".
std::string Watched(int fd) {
  static const char* const watch = std::getenv("VELKO_SYNC_WATCH");
  if (!watch || !*watch || fd < 0) return {};
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = ::readlink(link, path, sizeof path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return {};
  const std::string p(path, static_cast<size_t>(n));
  return p.compare(0, std::strlen(watch), watch) == 0 ? p : std::string();
}

void Wrote(int fd) {
  const std::string path = Watched(fd);
  if (!path.empty()) Log("write " + path + "\n");
}

void Synced(int fd) {
  const std::string path = Watched(fd);
  if (!path.empty()) Log("sync " + path + "\n");
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t count) {
  const ssize_t n = RealWrite()(fd, bytes, count);
  if (n > 0) Wrote(fd);
  return n;
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) {
  static const PwriteFn real = Next<PwriteFn>("pwrite");
  const ssize_t n = real(fd, bytes, count, at);
  if (n > 0) Wrote(fd);
  return n;
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t at) {
  static const PwriteFn real = Next<PwriteFn>("pwrite64");
  const ssize_t n = real(fd, bytes, count, at);
  if (n > 0) Wrote(fd);
  return n;
}

int fsync(int fd) {
  static const SyncFn real = Next<SyncFn>("fsync");
  const int r = real(fd);
  if (r == 0) Synced(fd);
  return r;
}

int fdatasync(int fd) {
  static const SyncFn real = Next<SyncFn>("fdatasync");
  const int r = real(fd);
  if (r == 0) Synced(fd);
  return r;
}

ssize_t send(int fd, const void* bytes, size_t count, int flags) {
  static const SendFn real = Next<SendFn>("send");
  const ssize_t n = real(fd, bytes, count, flags);
  if (n > 0) {
    static const char digits[] = "0123456789abcdef";
    std::string line = "send ";
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (ssize_t i = 0; i < n && i < 8; ++i) {
      line += digits[b[i] >> 4];
      line += digits[b[i] & 15];
    }
    Log(line + "\n");
  }
  return n;
}

}  // extern "C"
