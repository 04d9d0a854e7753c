#include "formats/OutputSink.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace velko::formats {

OutputSink::OutputSink() : clock_(&Clock::Real()) {}

OutputSink::~OutputSink() = default;

void OutputSink::SetClock(Clock* clock) {
  clock_ = clock ? clock : &Clock::Real();
}

void OutputSink::WaitUntil(velko::formats::Clock& clock, int64_t dueMs) {
  clock.SleepUntilMs(dueMs);
}

void OutputSink::Write(const void* bytes, int count, bool lineEnd) {
  if (!enabled_) return;
  if (spacing_ > 0 && written_) {
    const int64_t due = last_write_ + int64_t{spacing_} * 100;
    if (clock_->NowMs() < due) WaitUntil(*clock_, due);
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
  // Saved first, because the writing below can change errno.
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
    // With the pointer reset, a second Close, or the destructor after it, does nothing.
    file_ = nullptr;
  }
}

HexDumpSink::HexDumpSink(OutputSink* target, bool owned) : target_(target), owned_(owned) {}

HexDumpSink::~HexDumpSink() {
  if (owned_) delete target_;
}

void HexDumpSink::SetTarget(OutputSink* sink) {
  // Passing the current target again must not delete it, since it stays in use.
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
  // Comes after the header, which therefore shows the count as passed even when there are no bytes
  // to dump.
  if (bytes == nullptr || count < 0) count = 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  // The label's line is ended by an empty first line.
  if (count > 0) target_->Write(nullptr, 0, true);
  // One line per ten bytes, built in place without printf: a trace dumps
  // every packet, and formatting each byte through printf and string
  // appends was most of the dump's cost.
  static constexpr char kDecimal[] = "0123456789";
  static constexpr char kCharsLead[] = "     ||  ";
  // Each byte's hex cell ("%3hx") and its shown character.
  static constexpr auto kCells = [] {
    constexpr char hex[] = "0123456789abcdef";
    std::array<std::array<char, 3>, 256> cells{};
    // Byte 0x0a gives "  a" and 0x41 gives " 41"; the leading blank separates the cells.
    for (int b = 0; b < 256; ++b) cells[b] = {' ', b >= 16 ? hex[b >> 4] : ' ', hex[b & 15]};
    return cells;
  }();
  static constexpr auto kShown = [] {
    std::array<char, 256> shown{};
    for (int b = 0; b < 256; ++b) shown[b] = (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
    return shown;
  }();
  for (long start = 0; start < count; start += 10) {
    const long n = count - start < 10 ? count - start : 10;
    // Even a 19-digit offset needs only 77 characters: 19 + 3, 30 for the cells, 9 for the bar, 10
    // shown characters and two gaps of 3.
    char line[128];
    // The offset as "%4ld   ".
    char digits[24];
    int ndigits = 0;
    // Digits come out lowest first and are copied back in reverse: 120 is stored as 0, 2, 1 and
    // ends up as " 120". The ndigits test makes offset 0 yield one digit.
    for (long v = start; ndigits == 0 || v > 0; v /= 10) digits[ndigits++] = kDecimal[v % 10];
    int length = 0;
    while (length + ndigits < 4) line[length++] = ' ';
    while (ndigits > 0) line[length++] = digits[--ndigits];
    std::memcpy(line + length, "   ", 3);
    length += 3;
    for (long k = 0; k < n; ++k) {
      if (k == 5) {
        std::memcpy(line + length, "   ", 3);
        length += 3;
      }
      std::memcpy(line + length, kCells[p[start + k]].data(), 3);
      length += 3;
    }
    // A last line of fewer than ten bytes is not padded, so its bar stands further left.
    std::memcpy(line + length, kCharsLead, sizeof kCharsLead - 1);
    length += static_cast<int>(sizeof kCharsLead - 1);
    for (long k = 0; k < n; ++k) {
      if (k == 5) {
        std::memcpy(line + length, "   ", 3);
        length += 3;
      }
      line[length++] = kShown[p[start + k]];
    }
    target_->Write(line, length, true);
  }
}

}  // namespace velko::formats
