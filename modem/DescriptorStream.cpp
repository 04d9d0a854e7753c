#include "modem/DescriptorStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "modem/StreamInput.h"

namespace serial = velko::serial;

namespace velko::modem {

namespace {

// WriteRaw needs a full descriptor to answer EAGAIN, since a blocking write would keep it from its
// time limit and stop checks. The present flags are read first so that the others survive.
void MakeNonBlocking(int fd) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// One write; a socket is written with send() so that a closed other side
// fails with EPIPE instead of raising SIGPIPE.
ssize_t WriteSome(int fd, const void* bytes, size_t count) {
  // A descriptor that is no socket, such as a serial port, answers ENOTSOCK and is written with
  // write() instead.
  ssize_t w = ::send(fd, bytes, count, MSG_NOSIGNAL);
  if (w >= 0 || errno != ENOTSOCK) return w;
  return ::write(fd, bytes, count);
}

}  // namespace

DescriptorStream::DescriptorStream(std::string_view portName) : CommStream(portName) {}

// When owned is false the descriptors stay the caller's to close; Release then only forgets their
// numbers.
DescriptorStream::DescriptorStream(int in, int out, bool owned) : out_(out), owned_(owned) {
  handle_ = in;
  MakeNonBlocking(in);
  if (out != in) MakeNonBlocking(out);
}

DescriptorStream::~DescriptorStream() {
  Release();
}

// Clearing both numbers makes a repeated call harmless, as when Drop is followed by Close and the
// destructor. A shared descriptor is closed once, because a second close could hit a number
// already reused.
void DescriptorStream::Release() {
  if (owned_) {
    if (handle_ >= 0) ::close(handle_);
    if (out_ >= 0 && out_ != handle_) ::close(out_);
  }
  // The base destructor closes handle_ unless it is cleared here.
  handle_ = serial::kNoHandle;
  out_ = -1;
}

int DescriptorStream::Open() {
  Release();
  std::string name = PortName();
  if (name.empty()) name = "COM1:";
  const int fd = serial::Open(name);
  if (fd < 0) return kStreamFailed;
  serial::PortState state;
  if (!serial::GetState(fd, &state)) {
    const int err = errno;
    serial::Close(fd);
    errno = err;
    return kStreamFailed;
  }
  serial::PortState accepted;
  if (!serial::SetUpModemLine(fd, state, &accepted)) {
    const int err = errno;
    serial::Close(fd);
    errno = err;
    return kStreamFailed;
  }
  handle_ = fd;
  out_ = fd;
  owned_ = true;
  dropReason_.clear();
  return 0;
}

// Clears the cancel flag but keeps dropReason_, which only a successful Open empties.
int DescriptorStream::Close() {
  Release();
  cancel_ = false;
  return 0;
}

bool DescriptorStream::SetDtr(bool on) {
  if (out_ < 0) return false;
  return serial::SetDtr(out_, on);
}

// The first reason wins, and an empty one is replaced so that a drop always leaves a text. The
// descriptors are released at once, so later raw calls find nothing to read or write.
void DescriptorStream::Drop(const std::string& reason) {
  if (dropReason_.empty()) dropReason_ = reason.empty() ? "the line failed" : reason;
  Release();
  cancel_ = true;
}

bool DescriptorStream::CheckGuards() {
  if (!Dropped()) {
    if (stop_ && stop_->load(std::memory_order_relaxed)) {
      Drop("the service is stopping");
    } else if (deadline_ != 0 && ProcessClockMs() >= deadline_) {
      Drop(deadlineReason_);
    }
  }
  if (Dropped()) cancel_ = true;
  return Dropped();
}

int DescriptorStream::WriteRaw(const void* bytes, long count) {
  bool failed = false;
  if (!CheckGuards() && out_ >= 0 && count > 0) {
    // A write may take 15 ms a byte plus 100 ms, and never outlasts the
    // session.
    int64_t until = ProcessClockMs() + 15 * static_cast<int64_t>(count) + 100;
    if (deadline_ != 0) until = std::min(until, deadline_);
    const auto* p = static_cast<const unsigned char*>(bytes);
    long done = 0;
    std::string reason;
    while (done < count) {
      const ssize_t w = WriteSome(out_, p + done, static_cast<size_t>(count - done));
      if (w > 0) {
        done += w;
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        reason = (errno == EPIPE || errno == ECONNRESET || errno == EIO) ? "the caller hung up"
                                                                         : serial::ErrorText(errno);
        break;
      }
      const int64_t left = until - ProcessClockMs();
      if (left <= 0) {
        reason = deadline_ != 0 && ProcessClockMs() >= deadline_ ? deadlineReason_
                                                                 : "the caller takes no more bytes";
        break;
      }
      pollfd pfd{out_, POLLOUT, 0};
      ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, 100)));
      if (stop_ && stop_->load(std::memory_order_relaxed)) {
        reason = "the service is stopping";
        break;
      }
    }
    bytesOut_ += done;
    if (done > 0 && dump_) dump_->Dump("Sent", bytes, done, ElapsedSeconds());
    if (done < count) {
      Drop(reason);
      failed = true;
    }
  }
  if (Yield()) cancel_ = true;
  if (cancel_) return kStreamCancelled;
  return failed ? kStreamFailed : 0;
}

int DescriptorStream::ReadRaw(void* buffer, long count, long* read) {
  *read = 0;
  if (!CheckGuards() && handle_ >= 0 && count > 0) {
    const long waiting = BytesWaiting();
    if (waiting > 0) {
      const long want = std::min(waiting, count);
      TraceF("\nAbout to Read %ld   @ %ld", want, ElapsedSeconds());
      const long got = serial::ReadAvailable(handle_, buffer, static_cast<size_t>(want));
      if (got < 0) {
        Drop(errno == EIO ? "the caller hung up" : serial::ErrorText(errno));
        return kStreamFailed;
      }
      TraceF("Finished Reading %ld   @ %ld", got, ElapsedSeconds());
      if (dump_) dump_->Dump("Rcvd", buffer, got, ElapsedSeconds());
      bytesIn_ += got;
      *read = got;
      return 0;
    }
    if (handle_ >= 0) {
      // Nothing waits: readable now means the other side has gone (or a
      // byte arrived since the count was taken).
      pollfd p{handle_, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) {
        if (p.revents & (POLLHUP | POLLERR)) {
          Drop("the caller hung up");
        } else if ((p.revents & POLLIN) && !::isatty(handle_)) {
          const ssize_t r = ::read(handle_, buffer, 1);
          if (r == 0) {
            Drop("the caller hung up");
          } else if (r > 0) {
            bytesIn_ += r;
            if (dump_) dump_->Dump("Rcvd", buffer, r, ElapsedSeconds());
            *read = r;
            return 0;
          }
        }
      }
    }
  }
  if (Yield()) cancel_ = true;
  return 0;
}

// A failure drops the line and looks like an empty queue, so callers must check cancel_ to tell
// them apart.
long DescriptorStream::BytesWaiting() {
  if (handle_ < 0) return 0;
  const long n = serial::BytesWaiting(handle_);
  if (n >= 0) return n;
  Drop(errno == EIO ? "the caller hung up" : serial::ErrorText(errno));
  return 0;
}

int DescriptorStream::ResetDevice(int /*baudIndex*/) {
  cancel_ = false;
  return 0;
}

}  // namespace velko::modem
