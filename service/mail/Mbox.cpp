#include "service/mail/Mbox.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/mail/MailRegistration.h"

namespace velko::service::mail {
namespace {

// The message between two offsets of the file, without its "From " line,
// and with the quoting of lines that began with "From " taken off
// (">From " is "From ", ">>From " is ">From ").
bool MessageAt(int fd, gint64 start, gint64 end, std::string* message, std::string* fromLine) {
  std::string bytes(static_cast<std::size_t>(end - start), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = ::pread(fd, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(start + static_cast<gint64>(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  const std::size_t first = bytes.find('\n');
  *fromLine = bytes.substr(0, first);
  message->clear();
  std::size_t at = first == std::string::npos ? bytes.size() : first + 1;
  while (at < bytes.size()) {
    std::size_t end_ = bytes.find('\n', at);
    end_ = end_ == std::string::npos ? bytes.size() : end_ + 1;
    std::string_view line(bytes.data() + at, end_ - at);
    const std::size_t quotes = line.find_first_not_of('>');
    if (quotes != 0 && quotes != std::string_view::npos && line.substr(quotes, 5) == "From ")
      line.remove_prefix(1);
    message->append(line);
    at = end_;
  }
  return true;
}

// The envelope sender of a "From sender date" line.
std::string EnvelopeSender(const std::string& fromLine) {
  if (fromLine.rfind("From ", 0) != 0) return {};
  const std::size_t end = fromLine.find(' ', 5);
  return fromLine.substr(5, end == std::string::npos ? std::string::npos : end - 5);
}

struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};

}  // namespace

bool TakeMbox(const std::string& path, MailIntake* intake,
              const std::function<void(const std::string&)>& log, MboxCounts* counts,
              std::string* error) {
  StartMimeLibrary();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // The parser reads its own descriptor of the file; the bytes of each
  // message are read again through this one.
  const int parsed = ::dup(fd);
  std::unique_ptr<GMimeStream, Unref> stream(parsed >= 0 ? g_mime_stream_fs_new(parsed) : nullptr);
  if (!stream) {
    ::close(fd);
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<GMimeParser, Unref> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MBOX);
  bool ok = true;
  while (!g_mime_parser_eos(parser.get())) {
    std::unique_ptr<GMimeMessage, Unref> message(
        g_mime_parser_construct_message(parser.get(), nullptr));
    const gint64 start = g_mime_parser_get_mbox_marker_offset(parser.get());
    const gint64 end = g_mime_parser_tell(parser.get());
    if (!message || start < 0 || end <= start) {
      // Bytes that start no message (no "From " line where one belongs).
      if (counts->messages == 0) {
        *error = path + " is no mbox file: it does not start with a \"From \" line";
        ok = false;
      }
      break;
    }
    ++counts->messages;
    std::string raw, fromLine;
    if (!MessageAt(fd, start, end, &raw, &fromLine)) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    const Delivery d =
        intake->Take(raw, "mbox " + path + " (message " + std::to_string(counts->messages) + ")",
                     EnvelopeSender(fromLine));
    switch (d.fate) {
      case Delivery::Fate::kStored:
        ++counts->stored;
        break;
      case Delivery::Fate::kAlreadyStored:
        ++counts->alreadyStored;
        break;
      case Delivery::Fate::kKeptAside:
        ++counts->keptAside;
        break;
      case Delivery::Fate::kNotKept:
        ++counts->notKept;
        break;
    }
    log("mbox " + path + ", message " + std::to_string(counts->messages) + ": " + d.Text());
  }
  ::close(fd);
  return ok;
}

}  // namespace velko::service::mail
