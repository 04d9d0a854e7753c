// Text outputs of the modem path: the status line, the protocol trace and
// the hex dump all go through OutputSink, one implementation per medium.
//
// Write applies the common rules: nothing happens while disabled; with
// spacing set, a write waits until that many tenths of a second have passed
// since the previous one (sleeping, not pumping events: WaitUntil, which a
// medium with readers to answer meanwhile overrides); with overwrite set the
// medium is cleared first and no line end is added. A derived sink only
// supplies Clear and Output. Virtual operations keep this order; derived
// sinks append theirs after them.
//
// Writing to a sink without a medium (no file, no control) does nothing and
// is not an error.
#pragma once

#include <cstdint>
#include <cstdio>

#include "formats/Clock.h"

namespace velko::formats {

class OutputSink {
 public:
  OutputSink();
  virtual ~OutputSink();
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  // Empties the medium.
  virtual void Clear() = 0;
  // Writes count bytes (count <= 0 writes none), then "\r\n" when lineEnd
  // is set and overwrite is off.
  virtual void Write(const void* bytes, int count, bool lineEnd);
  // text[0] is the length of the text that follows. Null writes nothing.
  virtual void WritePascal(const unsigned char* text, bool lineEnd);
  // Zero-terminated text. Null writes nothing.
  virtual void WriteText(const char* text, bool lineEnd);
  // Outputs one character at once, ignoring enabled, overwrite and spacing.
  virtual void WriteChar(char c);
  // Decimal digits of value, with a line end.
  virtual void WriteNumber(long value);
  // Each returns the previous setting.
  virtual bool SetOverwrite(bool on);
  virtual bool SetEnabled(bool on);
  // Writes the system's text for the current errno with a line end and
  // returns that errno.
  virtual int WriteLastError();
  // Minimum time between writes in tenths of a second; <= 0 means none.
  virtual int16_t SetSpacing(int16_t tenths);
  // Raw output of the medium.
  virtual void Output(const void* bytes, int count) = 0;

  bool Enabled() const { return enabled_; }
  bool Overwrite() const { return overwrite_; }
  int16_t Spacing() const { return spacing_; }
  // The clock of the spacing wait; nullptr restores the real clock. The
  // clock must outlive the sink or be replaced first.
  void SetClock(Clock* clock);

 protected:
  // The spacing wait: sleeps on `clock` until `dueMs`.
  virtual void WaitUntil(velko::formats::Clock& clock, int64_t dueMs);

 private:
  bool enabled_ = true;
  bool overwrite_ = false;
  int16_t spacing_ = 0;
  bool written_ = false;    // no previous write yet
  int64_t last_write_ = 0;  // ms on clock_
  Clock* clock_;
};

// The trace file. Without an open file every write is dropped.
class FileSink : public OutputSink {
 public:
  FileSink() = default;
  ~FileSink() override;

  void Clear() override;
  void Output(const void* bytes, int count) override;
  // Closes any open file, then creates or truncates name for binary writing.
  // Returns false (and stays without a file) when it cannot be created.
  virtual bool Open(const char* name);

  bool IsOpen() const { return file_ != nullptr; }
  // Closes the file; later writes are dropped.
  void Close();

 private:
  std::FILE* file_ = nullptr;
};

// Formats labelled hex dumps onto another sink:
//   "\r\n<label> <count>  @ <seconds>", an empty line, then lines of ten
//   bytes: "%4d   " offset, "%3hx" per byte, "   " after the fifth, then
//   "     ||  " and the bytes as characters (32..126, else '.').
class HexDumpSink {
 public:
  // The target is deleted with the dump sink when owned is set.
  explicit HexDumpSink(OutputSink* target = nullptr, bool owned = false);
  virtual ~HexDumpSink();
  HexDumpSink(const HexDumpSink&) = delete;
  HexDumpSink& operator=(const HexDumpSink&) = delete;

  // Label may be null (no header line). Does nothing without a target.
  virtual void Dump(const char* label, const void* bytes, long count, long seconds);
  // Aims the dump at sink (not owned). A previously owned target is deleted.
  virtual void SetTarget(OutputSink* sink);

  OutputSink* Target() const { return target_; }

 private:
  OutputSink* target_;
  bool owned_;
};

}  // namespace velko::formats
