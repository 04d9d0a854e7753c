#include "formats/OutputSink.h"

#include <cerrno>
#include <cstring>
#include <string>

OutputSink::OutputSink() : clock_(&velko::Clock::Real()) {}

OutputSink::~OutputSink() = default;

void OutputSink::SetClock(velko::Clock* clock) {
  clock_ = clock ? clock : &velko::Clock::Real();
}

void OutputSink::Write(const void* bytes, int count, bool lineEnd) {
  if (!enabled_) return;
  if (spacing_ > 0 && written_) {
    const int64_t due = last_write_ + int64_t{spacing_} * 100;
    if (clock_->NowMs() < due) clock_->SleepUntilMs(due);
  }
  if (overwrite_) Clear();
  if (count > 0 && bytes != nullptr) Output(bytes, count);
  if (lineEnd && !overwrite_) Output("\r\n", 2);
  last_write_ = clock_->NowMs();
  written_ = true;
}

void OutputSink::WritePascal(const unsigned char* text, bool lineEnd) {
  if (text == nullptr) return;
  Write(text + 1, text[0], lineEnd);
}

void OutputSink::WriteText(const char* text, bool lineEnd) {
  if (text == nullptr) return;
  Write(text, static_cast<int>(std::strlen(text)), lineEnd);
}

void OutputSink::WriteChar(char c) {
  Output(&c, 1);
}

void OutputSink::WriteNumber(long value) {
  WriteText(std::to_string(value).c_str(), true);
}

bool OutputSink::SetOverwrite(bool on) {
  const bool previous = overwrite_;
  overwrite_ = on;
  return previous;
}

bool OutputSink::SetEnabled(bool on) {
  const bool previous = enabled_;
  enabled_ = on;
  return previous;
}

int OutputSink::WriteLastError() {
  const int error = errno;
  WriteText(std::strerror(error), true);
  return error;
}

int16_t OutputSink::SetSpacing(int16_t tenths) {
  const int16_t previous = spacing_;
  spacing_ = tenths;
  return previous;
}

FileSink::~FileSink() {
  Close();
}

void FileSink::Clear() {}

void FileSink::Output(const void* bytes, int count) {
  if (file_ == nullptr || bytes == nullptr || count <= 0) return;
  std::fwrite(bytes, 1, static_cast<std::size_t>(count), file_);
  // A trace is read after things went wrong, so keep it on disk.
  std::fflush(file_);
}

bool FileSink::Open(const char* name) {
  Close();
  if (name == nullptr) return false;
  file_ = std::fopen(name, "wb");
  return file_ != nullptr;
}

void FileSink::Close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

HexDumpSink::HexDumpSink(OutputSink* target, bool owned) : target_(target), owned_(owned) {}

HexDumpSink::~HexDumpSink() {
  if (owned_) delete target_;
}

void HexDumpSink::SetTarget(OutputSink* sink) {
  if (owned_ && target_ != sink) delete target_;
  target_ = sink;
  owned_ = false;
}

void HexDumpSink::Dump(const char* label, const void* bytes, long count, long seconds) {
  if (target_ == nullptr) return;
  char field[64];
  if (label != nullptr) {
    std::string header = "\r\n";
    header += label;
    std::snprintf(field, sizeof field, " %ld  @ %ld", count, seconds);
    header += field;
    target_->Write(header.data(), static_cast<int>(header.size()), false);
  }
  if (bytes == nullptr) count = 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string hex;
  std::string chars;
  for (long i = 0; i < count; ++i) {
    if (i % 10 == 0) {
      const std::string line = hex + chars;
      target_->Write(line.data(), static_cast<int>(line.size()), true);
      std::snprintf(field, sizeof field, "%4ld   ", i);
      hex = field;
      chars = "     ||  ";
    } else if (i % 5 == 0) {
      hex += "   ";
      chars += "   ";
    }
    std::snprintf(field, sizeof field, "%3hx", static_cast<unsigned short>(p[i]));
    hex += field;
    chars += (p[i] >= 32 && p[i] <= 126) ? static_cast<char>(p[i]) : '.';
  }
  if (!hex.empty()) {
    const std::string line = hex + chars;
    target_->Write(line.data(), static_cast<int>(line.size()), true);
  }
}
