// The emulator's PAD mode: its options, and the PAD that a connected call
// meets before it is carried on to the remote end (the TCP address or the
// program of the bridge, or the echo). Kept apart from main.cpp, which
// calls these few functions.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/modem-emulator/PadCore.h"

namespace velko::emulator {

struct PadMode {
  bool enabled = false;
  PadConfig config;
  // The PAD of the call in progress; none between calls.
  std::unique_ptr<PadCore> pad;
};

// The help text of the PAD options.
extern const char kPadHelp[];

// Takes option `arg` when it is one of the PAD options, reading its value
// with `value`. False for any other option; exits with status 2 on a bad
// value (after a message on standard error).
bool ParsePadOption(const std::string& arg, const std::function<std::string()>& value,
                    PadMode* mode);

// A call is connected: in PAD mode a fresh PAD takes the line (true);
// otherwise false and the call goes straight to the remote end.
bool PadStartCall(PadMode& mode);

// Bytes the terminal sent while the PAD has the line. `toTerminal` gets
// what the PAD prints, `toRemote` what belongs to the remote end once the
// call is through; `log` gets the PAD's events. Returns true when this
// feed put the call through (the caller opens the remote end now).
bool PadFeed(PadMode& mode, const std::string& bytes, std::string* toTerminal,
             std::string* toRemote, const std::function<void(const std::string&)>& log);

// True while a PAD holds the line (the call is not through yet).
bool PadHoldsLine(const PadMode& mode);

// The call ended.
void PadEndCall(PadMode& mode);

}  // namespace velko::emulator
