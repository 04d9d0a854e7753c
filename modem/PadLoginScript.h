// The X.25 network login: on a connected call to a network access number,
// the network's PAD is woken ("..."), answers with its banner, takes the
// network user identity (after "NUI") and the password, reports "active",
// takes three settings lines and the registration service's network
// address, and reports "connected"; then the packet exchange begins.
//
// The dialogue is the login script, string 803, 18 lines:
//    1 "NUI"                      10 "..." (the wake-up)
//    2 the user identity           11-14 empty
//    3 the password                15 "SITA NETWORK" (the banner)
//    4 "PROF 3"                    16 "password" (after the identity)
//    5 "SET 6:1,4:2"               17 "connected" (the call is through)
//    6 "SET 2:0"                   18 "active" (the login took)
//    7, 8 further settings, never sent
//    9 the service's network address
// Lines 2, 3 and 9 are the deployment's: the settings NetworkUserId and
// NetworkPassword (scrambled with NetworkScramblingKey, in hexadecimal; see
// platform/settings/Secrets.h) and NetworkServiceAddress. The clear
// identity and password exist only in the buffer being written, and the
// stream's dump output is detached from before each is written until the
// PAD's answer to it has been read (a PAD may echo them), so neither the
// trace nor the hex dump ever holds them.
//
// The login runs only when the stream's switch is on (a Modem takes it from
// the setting NetworkLoginEnabled, off unless set). Every wait is a poll of
// the stream on the stream's clock: 3 s for each prompt, 12 s for the call.
#pragma once

#include <cstddef>
#include <string>

#include "modem/StreamResults.h"

namespace velko::settings {
class Settings;
}

namespace velko::modem {
class CommStream;

class PadLoginScript {
 public:
  static constexpr int kScriptId = 803;

  // The stream is not owned. The settings are the process-wide ones unless
  // given (they must outlive the script).
  explicit PadLoginScript(CommStream* stream, const velko::settings::Settings* settings = nullptr);

  // 0 when the call is through to the service, or at once when there is no
  // stream or its login switch is off. kLoginFailed when a banner, prompt
  // or report did not come in time, on Cancel, or when the settings lack
  // what the login needs (traced, never with a secret).
  int Run();

  // Writes line `line` of string `stringId` on the stream, lines 2, 3 and 9
  // of the login script from the settings; `scrambled` unscrambles the
  // line in the buffer being written. The stream's result: the write's, 0
  // for an empty line, kStreamFailed when the line cannot be had.
  int SendScriptLine(int stringId, int line, char terminator, bool scrambled);

  // The scrambler with the deployment's key, in place over the whole
  // length; twice gives the text back.
  void Scramble(std::string& text) const;

 private:
  const velko::settings::Settings& Config() const;
  // The text of a line of the login script from the string table.
  static std::string ScriptText(int line);
  // False (traced) when the settings cannot give the secret lines: one
  // missing, not hexadecimal, or no printable text once unscrambled.
  // Runs before anything of the login is sent.
  bool CheckSettings();
  void WarnWhenSecretsExposed();
  // WaitForString for line `line` of the script; false (traced) when it
  // did not come.
  bool WaitFor(int line, long limit);

  CommStream* stream_;
  const velko::settings::Settings* settings_;
  // The last scrambled line did not unscramble to printable text.
  bool refused_ = false;
};

}  // namespace velko::modem
