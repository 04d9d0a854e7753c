// The command side of the Hayes modem emulator, apart from any I/O: bytes
// from the terminal go in, bytes for the terminal and actions (dial, hang
// up, data for the remote end) come out. Time is given by the caller, so
// the escape sequence's guard times are tested without waiting.
//
// Command mode: lines starting "AT" (case-insensitive), ended by a carriage
// return, are parsed command by command: E, V, Q, H, Z, &F, &W, &D, &C, X,
// L, M, S<n>=<v>, S<n>?, O, A, D[T|P]<number>. As on a real modem, Z
// restores the stored profile (E, V, Q and the S registers), &W stores the
// active one and &F loads the factory settings. Online mode: every byte goes
// to the remote end, and "+++" between two guard times (register S12, in
// fiftieths of a second) returns to command mode with OK.
//
// Answer mode: an incoming call rings (RING at once and then every ring
// interval, counted in S1) until ATA answers it, S0 rings have passed when
// S0 is not 0, ATH refuses it, or the caller gives up.
//
// Results are written as the kit's Hayes dialect has them
// (formats/HayesDialect.h), verbose or numeric as V says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velko::emulator {

enum class DialOutcome { kConnect, kBusy, kNoCarrier, kNoDialtone, kNoAnswer, kSilent, kError };

struct Action {
  // kAnswer: the ringing call was answered; kHangUp also ends a ringing one.
  enum Kind { kDial, kHangUp, kToRemote, kGoOnline, kAnswer } kind;
  std::string data;  // the number for kDial, the bytes for kToRemote
};

class HayesCore {
 public:
  HayesCore();

  // Bytes from the terminal at time `nowMs`.
  void Feed(const std::string& bytes, int64_t nowMs);
  // Lets guard times run out (call every few milliseconds).
  void Tick(int64_t nowMs);
  // The result of a dial the core asked for.
  void DialResult(DialOutcome outcome, const std::string& connectText);
  // The remote end went away while online (or in online-command mode).
  void RemoteHangUp();
  // The terminal dropped DTR or closed the line.
  void TerminalHangUp();
  // A call comes in at `nowMs`; false (and nothing changes) while a call
  // is up, being dialled or already ringing.
  bool IncomingCall(int64_t nowMs);
  // The ringing caller went away before the call was answered.
  void CallerGone();
  void SetRingIntervalMs(int64_t ms) { ringIntervalMs_ = ms; }

  // Output for the terminal since the last call.
  std::string TakeOutput();
  std::vector<Action> TakeActions();

  bool Online() const { return mode_ == Mode::kOnline; }
  bool InCall() const { return inCall_; }
  bool Dialing() const { return mode_ == Mode::kDialing; }
  bool Ringing() const { return ringing_; }
  bool Echo() const { return echo_; }
  int Register(int n) const { return (n >= 0 && n < 100) ? s_[n] : -1; }
  // Command lines received, as sent (for the log).
  const std::vector<std::string>& Commands() const { return commands_; }

 private:
  enum class Mode { kCommand, kDialing, kOnline };
  struct Profile {
    bool echo = true, verbose = true, quiet = false;
    int s[100] = {};
  };
  void Factory();  // &F
  void Store();    // &W
  void Reset();    // Z: the stored profile
  // Result `code` for the terminal, unless Q1 keeps it quiet.
  void Result(int code);
  void RunLine(const std::string& line);
  // The commands of a line that take more than a number, each read from
  // line[*i] on. H goes on with the line; &x and Sn go on unless they gave
  // ERROR (false); O and D always end it with their result or action.
  void RunHangUp(const std::string& line, size_t* i);
  bool RunAmpersand(const std::string& line, size_t* i);
  bool RunRegister(const std::string& line, size_t* i);
  void RunOnline(const std::string& line, size_t* i);
  void RunDial(const std::string& line, size_t* i);
  void Answer();
  int64_t GuardMs() const { return static_cast<int64_t>(s_[12]) * 20; }

  Mode mode_ = Mode::kCommand;
  bool inCall_ = false;
  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  int s_[100] = {};
  Profile stored_;
  std::string line_;
  std::string connectText_;
  std::string out_;
  std::vector<Action> actions_;
  std::vector<std::string> commands_;
  // A call ringing, and when it rings next.
  bool ringing_ = false;
  int64_t nextRingMs_ = 0;
  int64_t ringIntervalMs_ = 6000;
  // Escape detection while online.
  int plusCount_ = 0;
  int64_t lastDataMs_ = -1000000;
  int64_t plusMs_ = 0;
};

}  // namespace velko::emulator
