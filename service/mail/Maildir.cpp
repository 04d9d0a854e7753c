#include "service/mail/Maildir.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "service/mail/MailRegistration.h"

namespace velko::service::mail {
namespace {

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && IsFolder(path))) return true;
  *error = "cannot make " + path + ": " + std::strerror(errno);
  return false;
}

// The whole file, or false with errno's reason; at most kLargestMessage
// bytes plus one, so that a larger one is known as such.
bool ReadMessage(const std::string& path, std::string* bytes, int* failure) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    *failure = EISDIR;
    return false;
  }
  if (fd < 0) {
    *failure = errno;
    return false;
  }
  bytes->clear();
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *failure = errno;
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    bytes->append(buf, static_cast<std::size_t>(r));
    if (bytes->size() > kLargestMessage) break;
  }
  ::close(fd);
  return true;
}

// The name a message takes in cur/: its unique part and the flags.
std::string WithFlags(const std::string& name, const char* flags) {
  const std::size_t colon = name.find(':');
  return (colon == std::string::npos ? name : name.substr(0, colon)) + ":2," + flags;
}

}  // namespace

MaildirWatcher::MaildirWatcher(MailIntake* intake, std::function<void(const std::string&)> log)
    : intake_(intake), log_(std::move(log)) {}

MaildirWatcher::~MaildirWatcher() {
  Stop();
  if (notify_ >= 0) ::close(notify_);
}

bool MaildirWatcher::Open(const std::string& folder, std::string* error) {
  folder_ = folder;
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  for (const char* sub : {"/new", "/cur", "/tmp"}) {
    if (!IsFolder(folder_ + sub)) {
      *error = folder_ + " is no Maildir: it has no " + (sub + 1) + "/ folder";
      return false;
    }
  }
  const std::string refused = folder_ + "/.Refused";
  for (const std::string& f : {refused, refused + "/new", refused + "/cur", refused + "/tmp"}) {
    if (!MakeFolder(f, error)) return false;
  }
  notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ >= 0 &&
      ::inotify_add_watch(notify_, (folder_ + "/new").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    ::close(notify_);
    notify_ = -1;  // looked at every kPollSeconds alone
  }
  return true;
}

MaildirWatcher::Taken MaildirWatcher::TakeOne(const std::string& name, Counts* counts) {
  const std::string path = folder_ + "/new/" + name;
  std::string bytes;
  int failure = 0;
  if (!ReadMessage(path, &bytes, &failure)) {
    // Taken by another service meanwhile; or no message this can read (a
    // folder, a link, a file it may not read), which stays where it is,
    // said once.
    if (failure == ENOENT) return Taken::kGone;
    log_("Maildir " + path + ": left in new/, it cannot be read: " +
         (failure == EISDIR ? std::string("it is no plain file") : std::strerror(failure)));
    stuck_.insert(name);
    return Taken::kGone;
  }
  const std::string source = "Maildir " + path;
  const Delivery d =
      bytes.size() > kLargestMessage
          ? intake_->KeepAsideUnread(std::string_view(bytes).substr(0, 65536), source, "",
                                     "it is larger than the intake takes")
          : intake_->Take(bytes, source, "");
  std::string target;
  switch (d.fate) {
    case Delivery::Fate::kStored:
      ++counts->stored;
      target = folder_ + "/cur/" + WithFlags(name, "S");
      break;
    case Delivery::Fate::kAlreadyStored:
      ++counts->alreadyStored;
      target = folder_ + "/cur/" + WithFlags(name, "S");
      break;
    case Delivery::Fate::kKeptAside:
      ++counts->keptAside;
      target = folder_ + "/.Refused/cur/" + WithFlags(name, "");
      break;
    case Delivery::Fate::kNotKept:
      ++counts->notKept;
      log_("Maildir " + path + ": " + d.Text() + "; left in new/");
      return Taken::kStoreFailed;
  }
  log_("Maildir " + path + ": " + d.Text());
  if (::rename(path.c_str(), target.c_str()) != 0 && errno != ENOENT) {
    // Taken, but it stays in new/: it is not taken again in this run.
    log_("Maildir " + path + ": cannot move it to " + target + ": " + std::strerror(errno));
    stuck_.insert(name);
  }
  return Taken::kMoved;
}

MaildirWatcher::Counts MaildirWatcher::Pass() {
  Counts counts;
  // Names are read as they come; a message moved out meanwhile is simply
  // not seen again, and one that came meanwhile is seen on the next round.
  for (bool any = true; any && !stopping_;) {
    any = false;
    std::unique_ptr<DIR, CloseDir> dir(::opendir((folder_ + "/new").c_str()));
    if (!dir) {
      log_("Maildir " + folder_ + "/new: cannot read it: " + std::strerror(errno));
      return counts;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
      if (stopping_) break;
      if (entry->d_name[0] == '.' || stuck_.count(entry->d_name)) continue;
      const Taken taken = TakeOne(entry->d_name, &counts);
      if (taken == Taken::kStoreFailed) return counts;  // the store is down: later
      if (taken == Taken::kMoved) any = true;
    }
  }
  return counts;
}

void MaildirWatcher::Start() {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Loop(); });
}

void MaildirWatcher::Stop() {
  stopping_ = true;
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void MaildirWatcher::Loop() {
  while (!stopping_) {
    Pass();
    pollfd fds[2] = {{notify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    ::poll(fds, 2, kPollSeconds * 1000);
    if (notify_ >= 0 && (fds[0].revents & POLLIN)) {
      char events[4096];
      while (::read(notify_, events, sizeof events) > 0) {
      }
    }
  }
}

}  // namespace velko::service::mail
