#include "service/ops/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace velko::service::ops {
namespace {

constexpr const char* kName = "velko-service: ";

// JOURNAL_STREAM is "DEVICE:INODE" of the stream systemd connected to the
// journal; a program whose standard error was sent elsewhere (a pipe of
// its own, a file) keeps the variable but not the stream.
bool StandardErrorIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream) return false;
  unsigned long long device = 0, inode = 0;
  char end = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

LogFormat Resolve(LogFormat format) {
  if (format != LogFormat::kAuto) return format;
  return StandardErrorIsTheJournal() ? LogFormat::kJournal : LogFormat::kTime;
}

std::atomic<LogFormat>& Format() {
  static std::atomic<LogFormat> format{Resolve(LogFormat::kAuto)};
  return format;
}

std::mutex g_writeLock;

std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms));
  return text;
}

}  // namespace

bool ParseLogFormat(const std::string& word, LogFormat* out) {
  static const std::pair<const char*, LogFormat> kWords[] = {
      {"auto", LogFormat::kAuto}, {"journal", LogFormat::kJournal}, {"time", LogFormat::kTime}};
  for (const auto& [w, format] : kWords) {
    if (word == w) {
      *out = format;
      return true;
    }
  }
  return false;
}

const char* LogFormatWord(LogFormat format) {
  switch (format) {
    case LogFormat::kJournal:
      return "journal";
    case LogFormat::kTime:
      return "time";
    case LogFormat::kAuto:
      break;
  }
  return "auto";
}

void SetLogFormat(LogFormat format) {
  Format() = Resolve(format);
}

LogFormat CurrentLogFormat() {
  return Format();
}

const char* LevelWord(Level level) {
  switch (level) {
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kNotice:
      return "notice";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      break;
  }
  return "debug";
}

std::string FormatLines(LogFormat format, Level level, const std::string& message,
                        const std::string& time) {
  const std::string prefix = format == LogFormat::kJournal
                                 ? "<" + std::to_string(static_cast<int>(level)) + ">" + kName
                                 : time + " " + LevelWord(level) + " " + kName;
  std::string text;
  for (std::size_t start = 0;;) {
    const std::size_t end = message.find('\n', start);
    text += prefix;
    text.append(message, start, end == std::string::npos ? std::string::npos : end - start);
    text += '\n';
    if (end == std::string::npos || end + 1 == message.size()) break;
    start = end + 1;
  }
  return text;
}

void Log(Level level, const std::string& message) {
  const LogFormat format = Format();
  const std::string text =
      FormatLines(format, level, message, format == LogFormat::kTime ? Now() : std::string());
  std::lock_guard<std::mutex> lock(g_writeLock);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

}  // namespace velko::service::ops
