// The X.25 network's PAD as the modem emulator plays it once a call is
// connected, apart from any I/O: bytes from the terminal go in, what the
// PAD prints comes out, and Through() says when the call to the service's
// network address is made (from then on the bytes belong to the service).
//
// The dialogue, line by line (a line ends at a carriage return; line feeds
// are ignored):
//   asleep:   "..." wakes the PAD: "SITA NETWORK" and the prompt "*";
//   awake:    "NUI <identity>" asks "password: ";
//   password: the password; "NUI active" when identity and password are
//             the configured ones, else "NUI rejected" and awake again;
//   logged in: "PROF n" and "SET a:b,..." are taken silently; a line of
//             digits calls that address: "connected" for the configured
//             address (any address when none is configured), else
//             "CLR NP" (not obtainable);
//   anything else gets "ERR".
// Echo (off unless configured) returns every byte typed until a "SET"
// line sets parameter 2 to 0, as a PAD does.
//
// The log lines name what happened, never the identity or the password.
#pragma once

#include <string>
#include <vector>

namespace velko::emulator {

struct PadConfig {
  // What the PAD misses out, for the failures a login must survive.
  enum class Fault {
    kNone,
    kSilent,            // answers nothing, does nothing
    kNoBanner,          // wakes without "SITA NETWORK"
    kNoPasswordPrompt,  // takes the identity without asking "password"
    kNoConnect,         // never puts the call through
  };
  std::string identity;
  std::string password;
  std::string address;  // empty: any address is put through
  Fault fault = Fault::kNone;
  bool echo = false;
};

class PadCore {
 public:
  explicit PadCore(PadConfig config);

  // Bytes from the terminal. Bytes after the line that put the call
  // through are kept for the service (TakeForService).
  void Feed(const std::string& bytes);

  // What the PAD printed since the last call.
  std::string TakeOutput();
  // Bytes typed after the call went through.
  std::string TakeForService();
  // Events since the last call, for the log.
  std::vector<std::string> TakeLog();

  bool Through() const { return state_ == State::kThrough; }
  bool LoggedIn() const { return state_ == State::kLoggedIn || state_ == State::kThrough; }

 private:
  enum class State { kAsleep, kAwake, kPassword, kLoggedIn, kThrough };
  void Line(const std::string& line);
  void Print(const std::string& text);

  PadConfig config_;
  State state_ = State::kAsleep;
  bool echo_;
  std::string line_;
  std::string identity_;
  std::string out_;
  std::string forService_;
  std::vector<std::string> log_;
};

// The fault of a name ("silent", "no-banner", "no-password", "no-connect");
// false for an unknown name.
bool ParsePadFault(const std::string& name, PadConfig::Fault* fault);

}  // namespace velko::emulator
