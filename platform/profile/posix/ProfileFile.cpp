// The per-user store on POSIX: one text file, replaced whole on every
// write, and a lock file beside it for read-change-write (see Profile.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/files/Files.h"
#include "platform/files/Folders.h"
#include "platform/profile/Profile.h"

namespace velko::profile {
namespace {

// The store is small; a file beyond this size is not ours.
constexpr std::size_t kStoreLimit = 16u << 20;

// Reads the store file into `out` (empty when there is none). Returns false
// when a file is there but cannot be read whole, so that no one replaces
// what it holds with a store that never saw it; `problem` then says why.
bool ReadStore(const std::string& path, Contents& out, std::string* problem) {
  out = Contents();
  std::vector<std::uint8_t> bytes;
  if (!shell::ReadFileBytes(path, kStoreLimit + 1, bytes)) {
    const int error = errno;
    struct stat st {};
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

// ---- Profile

Profile::Profile(std::string company, std::string application)
    : company_(std::move(company)), application_(std::move(application)) {
  const std::string folder = shell::ConfigFolder(company_);
  if (!folder.empty()) path_ = folder + "/" + application_ + ".profile";
}

Profile::Profile(std::string path, std::string company, std::string application, int)
    : path_(std::move(path)), company_(std::move(company)), application_(std::move(application)) {}

Contents Profile::Read(std::string* problem) const {
  Contents contents;
  if (problem) problem->clear();
  ReadStore(path_, contents, problem);
  return contents;
}

// ---- Transaction

Transaction::Transaction(const Profile& profile, int waitMs) : profile_(profile) {
  if (profile.FilePath().empty()) return;  // no per-user folder: nothing to lock or write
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
  if (Locked()) readWhole_ = ReadStore(profile.FilePath(), contents_, nullptr);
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
