// What bench_session learns of one modem registration, and the least time
// the exchange's rules and the line allow for it.
//
// The session is tapped through its own hooks: its clock (every timed
// wait it makes: each Delay, each pause of a Toss, the status line's
// spacing, the line manager's drop pause; a wait for input, which asks the
// clock how long it may block first, is told apart), its trace output (the
// trace lines and the hex dump of every write and read) and its status
// watcher (each status text as it is shown). From these the tap keeps a
// list of steps on the steady clock: waits, writes, reads, the packets the
// wizard took in whole ("Got them") and the status texts. A timed wait
// that ends as a status text is shown is that text's spacing.
//
// The least time is a critical path over those steps, as if every program
// took no time of its own: each byte takes 10 bit times on its direction
// of the line, one after the other; the wizard waits what it waited (its
// Delays and the pause after each poll of a Toss: the final quiet one, and
// one after any poll that found bytes, unless all it found were start
// signals, which on the path come only once it listens) and shows each
// status text no sooner than the spacing after the one before: the status
// line's rule, counted on the path and not as the wait the session
// happened to make (which is shorter when the exchange was late already),
// so the wizard's own waits are all in the least time; the service waits
// what its side of the exchange prescribes before each of its packets: the
// start signal after Delay(20) and one quiet poll from the call's start
// (the modem's answer after the dial), an acknowledgement at once when the
// wizard's packet has crossed, its reply one quiet poll after its last
// acknowledgement. Should the wizard's flush toss the start signal, the
// time until the service sends it again is no wait of the rules and not
// counted: the session is noted as having lost it. The waits of both sides
// overlap where they run at the same time (the wizard's flush runs during
// the service's start wait), so the path is shorter than their plain sum,
// which is reported too.
//
// Dialling takes the modem's time to answer, or the session's timed waits
// meanwhile when they are longer (the status line's spacing), and those
// that follow the answer. Hanging up takes the guard times of the escape
// or, when the far end hangs up first, the line time of the last
// acknowledgement, and then the session's timed waits (the line manager's
// drop pause).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/Clock.h"
#include "formats/OutputSink.h"

namespace velko::bench {

int64_t SteadyUs();

enum class WaitKind {
  kTimed,      // a Delay, a pause of the session's rules
  kTossQuiet,  // the last poll of a Toss, which found the line quiet
  kTossPause,  // the pause after a Toss's poll that found bytes
  kTossStart,  // the same when they were start signals only (the service's, early)
  kSpacing,    // the status line holding the last text for its spacing
};

struct Step {
  enum Kind { kWait, kWrite, kRead, kPacket, kStatus } kind;
  int64_t atUs;    // on SteadyUs(); a wait: when it began
  int64_t amount;  // a wait: milliseconds asked for; a status text: 0; else bytes
  WaitKind wait = WaitKind::kTimed;
};

// One session's steps and stamps, as the tap recorded them.
struct SessionRecord {
  std::vector<Step> steps;
  int64_t startUs = 0, endUs = 0;
  int64_t dialingUs = -1;    // the line manager heard the number being dialled
  int64_t answeredUs = -1;   // and that the call was answered (its first report)
  int64_t connectedUs = -1;  // the call was connected ("Before Flush")
};

// The session's clock and trace output, for one session at a time.
class SessionTap {
 public:
  SessionTap();
  ~SessionTap();
  SessionTap(const SessionTap&) = delete;
  SessionTap& operator=(const SessionTap&) = delete;

  // Hand these to the session (ModemChannel's clock, the sheet's trace)
  // and call StatusShown from its status watcher.
  velko::formats::Clock& Clock();
  velko::formats::OutputSink& Trace();
  void StatusShown();

  // Forgets the last session and stamps the start of the next.
  void Start();
  void Finish();

  const SessionRecord& Record() const { return record_; }
  // The bytes the wizard wrote and read on the call, from the hex dump.
  std::string Written() const;
  std::string Read() const;

 private:
  class TapClock;
  class TapTrace;
  friend class TapClock;
  friend class TapTrace;

  void OnTraceLine(const char* text, int count);
  void OnTimedWait(int64_t ms);
  // True when the bytes of the last read are start signals and nothing else.
  bool LastReadWasStartSignals() const;

  SessionRecord record_;
  long need_ = -1;    // from "Need N more"
  long tossed_ = -1;  // from "Tossed N", until the wait that follows
  std::string* dumping_ = nullptr;
  std::string writtenDump_, readDump_;
  size_t lastReadAt_ = 0;  // where the last read's lines begin in readDump_
  TapClock* clock_;
  TapTrace* trace_;
};

// What the line and the programs at its ends were set to.
struct LineSetup {
  long baud = 2400;
  int64_t answerMs = 200;  // the emulator's time from dial to CONNECT
  int64_t guardMs = 1000;  // the escape's guard time, provider and modem alike
  // The service's waits before its packets (its side of the exchange).
  int64_t serviceStartMs = 2000 + 100;  // Delay(20), then a Toss's quiet poll
  int64_t serviceReplyMs = 100;         // a Toss's quiet poll before a data packet
  int64_t statusSpacingMs = 0;          // the wizard's status line
};

struct SessionFigures {
  bool complete = false;  // connected, and an exchange of whole packets
  // Wall time, milliseconds: the whole session and its three phases
  // (dialling up to the connection; the exchange up to the write of the
  // last acknowledgement; the hang-up and the rest).
  double wallMs = 0, setupMs = 0, exchangeMs = 0, hangupMs = 0;
  // Counted on the call.
  int64_t bytesWritten = 0, bytesRead = 0;
  int64_t packetBytesIn = 0;  // of bytesRead, those of whole packets
  int writes = 0, packetsIn = 0;
  int delays = 0, tossQuiet = 0, tossPauses = 0;
  double delayMs = 0, tossQuietMs = 0, tossPauseMs = 0;  // the wizard's waits in the exchange
  // Toss pauses for start signals the service sent before the wizard
  // listened: the service's, not on the path.
  int tossStartPauses = 0;
  // Its status texts in the exchange, and the time their spacing holds the
  // path beyond what came before each (the spacing waits the session made
  // are not summed: the path counts the rule).
  int statusTexts = 0;
  double spacingMs = 0;
  double serviceWaitMs = 0;  // the service's, by its rules
  double lineMs = 0;         // every byte each way
  double plainSumMs = 0;     // line time and every wait, one after the other
  // The least time of each phase and of the whole session.
  double minSetupMs = 0, minExchangeMs = 0, minHangupMs = 0, minimumMs = 0;
  std::vector<std::string> notes;  // what the exchange did beyond the plain path
};

SessionFigures Analyse(const SessionRecord& record, const LineSetup& line);

// The bytes of a hex dump's lines as HexDumpSink writes them (offset, the
// bytes in hexadecimal, "||" and the characters).
std::string BytesOfDump(const std::string& dump);

}  // namespace velko::bench
