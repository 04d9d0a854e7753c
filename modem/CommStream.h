// The byte stream of the modem path and the input operations built on its
// raw read.
//
// A stream owns one handle (an open descriptor of the serial layer, or
// none). Raw reads take only what is already waiting and never block; when
// nothing waits, and after every write, the stream calls Yield and ORs its
// answer into the cancel flag, so Cancel reaches a waiting read within one
// poll. The input operations wait by polling every tenth of a second:
// ReadFull and ComInMin for a count, ReadSome for any bytes, WaitForString
// for a prompt, Toss to clear the line. Results: a count, or one of the
// codes of modem/StreamResults.h (failure, time-out, cancelled).
//
// Virtual operations keep their slot order; derived streams append theirs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Clock.h"
#include "formats/OutputSink.h"
#include "modem/StreamInput.h"
#include "modem/StreamResults.h"
#include "platform/serial/Serial.h"

namespace velko::modem {

// Shows the "An Error Occurred" box (no owner, information icon, OK) with
// `title` and `text`. A stream without one writes to standard error.
using ErrorBoxFunction = void (*)(const std::string& title, const std::string& text);

// Applies the network scrambler to `len` bytes in place (given to the
// stream by the login script, which holds the key). False refuses the
// line (it does not unscramble to text that may go out).
using ScriptScrambler = std::function<bool(unsigned char* text, size_t len)>;

// The stored form of line `line` of script `stringId` when the deployment
// supplies it (the login script's identity, password and address), or
// nullopt for the line of the string table.
using ScriptLineSource = std::function<std::optional<std::string>(int stringId, int line)>;

class CommStream {
 public:
  // Sets the buffer size to 1024, resets the state and takes the port name.
  explicit CommStream(std::string_view portName = {});
  virtual ~CommStream();
  CommStream(const CommStream&) = delete;
  CommStream& operator=(const CommStream&) = delete;

  // text[0] is the length of the name (at most 255 characters follow).
  virtual void SetPortName(const unsigned char* text);
  // 0 when open; non-zero on failure.
  virtual int Open() = 0;
  virtual int Close() = 0;
  // 0, kStreamFailed after a failure, kStreamCancelled when cancelled.
  virtual int Write(const void* bytes, long count);
  virtual int WritePascal(const unsigned char* text);
  virtual int WriteRaw(const void* bytes, long count) = 0;
  // 0 or kStreamFailed; the count read is in *read.
  virtual int ReadRaw(void* buffer, long count, long* read) = 0;
  // The count read (a short count after idleLimit + 1 empty polls, with a
  // zero byte after the bytes) or kStreamCancelled.
  virtual long ReadFull(void* buffer, long count, long idleLimit);
  // The count read, or the failing code of ReadSome.
  virtual long ComInMin(void* buffer, long count, long tries);
  // Bytes read, kStreamTimedOut after `tries` empty polls, or
  // kStreamCancelled.
  virtual long ReadSome(void* buffer, long count, int16_t tries);
  // 0 when `text` arrived, kStreamTimedOut after `limit` hundredths, or
  // kStreamCancelled.
  virtual int WaitForString(const char* text, long limit, long tossAfter);
  // Bytes in the input queue; 0 on failure or without a handle.
  virtual long BytesWaiting() = 0;
  // 0 when the line fell quiet, kStreamTimedOut after `limit` hundredths of
  // continuous input (0: no limit), or the raw read's failure.
  virtual long Toss(long quiet, long limit);
  // Clears the error state and the cancel flag. `baudIndex` is used by
  // modems only (the speed to try first; -1 none).
  virtual int ResetDevice(int baudIndex = -1) = 0;
  // Stores a value that nothing reads (the stream's time comes from
  // SetClock).
  virtual void SetTimeScale(long scale);
  virtual void SetBufferSize(long size);
  virtual void Status(const char* text);
  virtual void Trace(const char* text);
  virtual void SetStatusOutput(velko::formats::OutputSink* sink);
  virtual void SetDumpOutput(velko::formats::HexDumpSink* sink);
  virtual void SetReportErrors(int16_t on);
  virtual void SetTraceOutput(velko::formats::OutputSink* sink);
  virtual void RestartClock();
  virtual long ElapsedSeconds();
  // Writes line `line` (from 1, at most 255 characters) of string
  // `stringId`, or of the line source, unscrambled over its whole length
  // when asked, with `terminator` (0: none). The clear text exists only in
  // the buffer written, which is wiped afterwards. Returns the write result,
  // 0 for an empty line, kStreamFailed when the line cannot be loaded, or a
  // scrambled one has no scrambler or is refused by it.
  virtual int SendScriptLine(int stringId, int line, char terminator, bool scrambled);
  virtual void SetDialString(std::string_view text);
  // Clears handle (without closing), flags, outputs and names.
  virtual void ResetState();
  virtual void AllocateBuffers();
  virtual void Abort();
  // The clock of every wait of the stream and of its tick timer (which
  // restarts); nullptr gives the real clock. It must outlive the stream or
  // be replaced first.
  virtual void SetClock(velko::formats::Clock* clock);

  // Where the "An Error Occurred" box goes (nullptr: standard error).
  void SetErrorBox(ErrorBoxFunction box) { errorBox_ = box; }
  // Shows the box with the system's text of a failure.
  void ShowErrorBox(const std::string& text) const;
  // The scrambler of SendScriptLine's scrambled lines (none: such a line
  // cannot be sent).
  void SetScriptScrambler(ScriptScrambler scrambler) { scrambler_ = std::move(scrambler); }
  // Where SendScriptLine takes the lines the deployment supplies (none: all
  // lines come from the string table).
  void SetScriptLineSource(ScriptLineSource source) { lineSource_ = std::move(source); }
  // The network login's switch; streams that are no modem have none (0).
  virtual int16_t PadLoginEnabled() { return 0; }

  velko::serial::Handle Handle() const { return handle_; }
  bool Cancelled() const { return cancel_; }
  void SetCancelled(bool on) { cancel_ = on; }
  std::string PortName() const;
  const std::string& DialString() const { return dialString_; }
  velko::formats::OutputSink* StatusOutput() const { return status_; }
  velko::formats::OutputSink* TraceOutput() const { return trace_; }
  velko::formats::HexDumpSink* DumpOutput() const { return dump_; }
  int16_t ReportErrors() const { return reportErrors_; }
  long TimeScale() const { return timeScale_; }
  long BufferSize() const { return bufferSize_; }
  velko::formats::Clock& GetClock() const { return *time_; }

 protected:
  // Trace with printf-style formatting.
  void TraceF(const char* format, ...) __attribute__((format(printf, 2, 3)));

  unsigned char portName_[256] = {};
  velko::serial::Handle handle_ = velko::serial::kNoHandle;
  bool cancel_ = false;
  std::string dialString_;
  velko::formats::OutputSink* status_ = nullptr;
  velko::formats::OutputSink* trace_ = nullptr;
  velko::formats::HexDumpSink* dump_ = nullptr;
  int16_t reportErrors_ = 0;
  velko::formats::Clock* time_ = &velko::formats::Clock::Real();
  TickTimer clock_{*time_};
  long timeScale_ = 0;
  long bufferSize_ = 1024;
  std::vector<unsigned char> work_;
  ErrorBoxFunction errorBox_ = nullptr;
  ScriptScrambler scrambler_;
  ScriptLineSource lineSource_;
};

}  // namespace velko::modem
