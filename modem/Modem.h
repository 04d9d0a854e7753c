// A Hayes-compatible modem on a stream: the settings block, AT command
// composition (prefix + echo + quiet option + text + terminator), result
// codes, the speed search and the reset sequence. LineModem dials and hangs
// up through the telephony line manager instead; it is the class the modem
// session uses.
//
// Commands and results are those of the Hayes dialect (HayesDialect.h):
// MatchResult searches the dialect's result-code table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/HayesDialect.h"
#include "modem/SerialPort.h"

namespace velko::modem {

struct ModemSettings {
  int32_t prefixMode = 72;                // 'H': "AT"; anything else: "AAT" (becomes 'T')
  unsigned char flags[4] = {0, 1, 0, 1};  // [2]: the modem answered the speed search
  char prefix[10] = "AT";
  char terminator[10] = "\r";
  char quiet[10] = "Q0";
  char verbose[10] = "V1";
  char echo[10] = "E0";
  int32_t pause = 20;         // tenths of a second around the escape
  int32_t responsePolls = 4;  // idle polls of a response read
  int32_t speedOrder[5] = {4, 3, 1, 0, 2};
  int16_t networkLogin = 0;  // the constructor takes NetworkLoginEnabled
  int32_t passes = 3;
  int32_t speed = 1;  // baud index tried first
};

class Modem : public LineSerialPort {
 public:
  explicit Modem(std::string_view portName = {});
  // Switches auto-answer off ("S0=0") when a handle is still held.
  ~Modem() override;

  // The reset sequence; `baudIndex` (0..5) becomes the speed tried first.
  // 0 when the modem answered OK, kStreamCancelled on cancel, kStreamFailed
  // otherwise.
  int ResetDevice(int baudIndex = -1) override;
  // The network-login switch of the settings block.
  int16_t PadLoginEnabled() override;

  // Composes and writes a command; returns the write result.
  int SendCommand(const char* text);
  // The bytes of a response, or none (nothing came, or cancelled).
  std::optional<std::string> ReadResponse();
  // Traces and matches a response against the table.
  velko::formats::ResultMatch MatchResult(std::string_view response);
  // 0 when the modem answered OK at some speed, kStreamCancelled on cancel,
  // kStreamFailed otherwise.
  int FindSpeed();

  ModemSettings& Settings() { return settings_; }
  const char* CommandBuffer() const { return command_; }

 private:
  ModemSettings settings_;
  char command_[100] = {};
  char response_[101] = {};
};

class LineModem : public Modem {
 public:
  explicit LineModem(std::string_view portName = {});
  // Shuts the line down, then the modem clean-up, then closes the handle.
  ~LineModem() override;

  // Dials `number` through the line manager; true with the call's handle.
  virtual bool Dial(const char* number);
  // Shuts the line down and lets go of the handle. Returns 0.
  virtual int HangUp();
};

}  // namespace velko::modem
