#include "tools/modem-emulator/PadMode.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace velko::emulator {

const char kPadHelp[] =
    "  --pad                 PAD mode: a connected call first meets the X.25\n"
    "                        network's PAD (wake-up \"...\", banner, NUI and\n"
    "                        password, PROF/SET lines, the service's address),\n"
    "                        and is carried to the remote end once the PAD\n"
    "                        has printed \"connected\"\n"
    "  --pad-credentials FILE  the identity (first line) and password (second)\n"
    "                        the PAD accepts; read from a file so that they\n"
    "                        never show on a command line\n"
    "  --pad-address ADDR    the address the PAD puts through (default: any)\n"
    "  --pad-fault FAULT     silent (the PAD answers nothing), no-banner,\n"
    "                        no-password (no password prompt), no-connect\n"
    "  --pad-echo            the PAD echoes what it gets until SET 2:0\n";

namespace {

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "modem-emulator: %s\n", text.c_str());
  std::exit(2);
}

}  // namespace

// `value` is called only after an option has matched, so an option that is not the PAD's leaves
// the next argument unread for the caller.
bool ParsePadOption(const std::string& arg, const std::function<std::string()>& value,
                    PadMode* mode) {
  if (arg == "--pad") {
    mode->enabled = true;
  } else if (arg == "--pad-credentials") {
    const std::string path = value();
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    std::getline(in, mode->config.identity);
    std::getline(in, mode->config.password);
  } else if (arg == "--pad-address") {
    mode->config.address = value();
  } else if (arg == "--pad-fault") {
    const std::string name = value();
    if (!ParsePadFault(name, &mode->config.fault)) Fail("unknown PAD fault '" + name + "'");
  } else if (arg == "--pad-echo") {
    mode->config.echo = true;
  } else {
    return false;
  }
  return true;
}

bool PadStartCall(PadMode& mode) {
  if (!mode.enabled) return false;
  // A new PAD for each call, so that no dialogue state passes from one call to the next.
  mode.pad = std::make_unique<PadCore>(mode.config);
  return true;
}

bool PadFeed(PadMode& mode, const std::string& bytes, std::string* toTerminal,
             std::string* toRemote, const std::function<void(const std::string&)>& log) {
  if (!mode.pad) return false;
  // Read before Feed, so that the result is true only for the feed in which Through() turns from
  // false to true.
  const bool before = mode.pad->Through();
  mode.pad->Feed(bytes);
  *toTerminal += mode.pad->TakeOutput();
  *toRemote += mode.pad->TakeForService();
  for (const std::string& line : mode.pad->TakeLog()) log(line);
  return !before && mode.pad->Through();
}

bool PadHoldsLine(const PadMode& mode) {
  // The PAD object lives on after the call is through, so its existence alone does not mean that
  // it holds the line.
  return mode.pad && !mode.pad->Through();
}

void PadEndCall(PadMode& mode) {
  mode.pad.reset();
}

}  // namespace velko::emulator
