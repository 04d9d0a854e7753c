/*
 * Drives a modem with AT commands and judges its answers by a table of result codes. A command is
 * put together in one buffer and written, the answer is read into another, and the matcher turns
 * it into a code, of which 0 means OK. The speed search repeats that round over several baud
 * indexes until one is answered, and the reset runs the search both before and after the reset
 * command. The dialling class leaves calls to the line manager and takes over the handle it
 * obtains.
 */
#include "modem/Modem.h"

#include <cstring>

#include "platform/settings/Settings.h"

namespace {

// Order matters, as the search runs from the last row up: an answer of CONNECT 2400 meets its own
// row first and gives 10, while CONNECT 9600 has none and falls through to the bare CONNECT, code
// 99. Placed at the end, the bare row would catch both.
constexpr ResultCodeRow kResultCodes[] = {
    {"\r\nOK\r\n", "\r0\r", "0"},
    {"CONNECT", "\r99\r", "99"},
    {"\r\nCONNECT\r\n", "\r1\r", "1"},
    {"\r\nRING\r\n", "\r2\r", "2"},
    {"\r\nNO CARRIER\r\n", "\r3\r", "3"},
    {"\r\nERROR\r\n", "\r4\r", "4"},
    {"\r\nCONNECT 1200\r\n", "\r5\r", "5"},
    {"\r\nNO DIAL TONE\r\n", "\r6\r", "6"},
    {"\r\nNO DIALTONE\r\n", "\r6\r", "6"},
    {"\r\nBUSY\r\n", "\r7\r", "7"},
    {"\r\nNO ANSWER\r\n", "\r8\r", "8"},
    {"JUNK", "JUNK", "JUNK"},
    {"\r\nCONNECT 2400\r\n", "\r10\r", "10"},
    {"\r\nCONNECT FAST\r\n", "\r50\r", "50"},
    {"\r\nRRING\r\n", "\r52\r", "52"},
};

// Copies `text` into a fixed field, cut to fit.
void Append(char* out, size_t size, const char* text) {
  // `out` must already hold a terminated text. A field of 10 bytes holding 7 characters takes 2
  // more, the last byte being kept for the zero.
  size_t used = std::strlen(out);
  size_t n = std::strlen(text);
  if (used + 1 >= size) return;
  if (n > size - 1 - used) n = size - 1 - used;
  std::memcpy(out + used, text, n);
  out[used + n] = 0;
}

}  // namespace

int ResultCodeValue(const char* text) {
  int v = 0;
  for (const char* p = text; p && *p >= '0' && *p <= '9'; ++p) {
    // Stops before an int can overflow: 100000000 still passes and grows to at most 1000000009.
    if (v > 100000000) break;
    v = v * 10 + (*p - '0');
  }
  return v;
}

const ResultCodeRow* ResultCodeTable(size_t* count) {
  *count = std::size(kResultCodes);
  return kResultCodes;
}

ResultMatch MatchResultCode(std::string_view response, const ResultCodeRow* table, size_t count) {
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = count; i-- > 0;) {
      const char* form = pass == 0 ? table[i].verbose : table[i].numeric;
      if (!form || !*form) continue;
      if (response.find(form) != std::string_view::npos) {
        return ResultMatch{ResultCodeValue(table[i].code), table[i].verbose};
      }
    }
  }
  return {};
}

Modem::Modem(std::string_view portName) : LineSerialPort(portName) {
  // Off unless the deployment has the network.
  settings_.networkLogin =
      velko::settings::Current().GetBool(velko::settings::kNetworkLoginEnabled, false) ? 1 : 0;
}

Modem::~Modem() {
  if (handle_ != velko::serial::kNoHandle) SendCommand("S0=0");
}

int16_t Modem::PadLoginEnabled() {
  return settings_.networkLogin;
}

int Modem::SendCommand(const char* text) {
  // With the default settings the text Z becomes ATE0Q0Z and a carriage return.
  command_[0] = 0;
  Append(command_, sizeof command_, settings_.prefix);
  Append(command_, sizeof command_, settings_.echo);
  Append(command_, sizeof command_, settings_.quiet);
  Append(command_, sizeof command_, text ? text : "");
  Append(command_, sizeof command_, settings_.terminator);
  return Write(command_, static_cast<long>(std::strlen(command_)));
}

std::optional<std::string> Modem::ReadResponse() {
  long n = ReadFull(response_, 100, settings_.responsePolls);
  response_[100] = 0;
  if (n == kStreamCancelled) {
    cancel_ = true;
    return std::nullopt;
  }
  if (n <= 0) return std::nullopt;
  return std::string(response_, static_cast<size_t>(n));
}

ResultMatch Modem::MatchResult(std::string_view response) {
  if (trace_) {
    trace_->WriteText("Checking ... ", false);
    trace_->Write(response.data(), static_cast<int>(response.size()), true);
  }
  size_t count = 0;
  const ResultCodeRow* table = ResultCodeTable(&count);
  ResultMatch m = MatchResultCode(response, table, count);
  if (m.name && trace_) {
    trace_->WriteText("Matched Command ", false);
    trace_->WriteText(m.name, true);
  }
  return m;
}

int Modem::FindSpeed() {
  cancel_ = false;
  settings_.flags[2] = 0;
  const bool storedValid = settings_.speed >= 0 && settings_.speed <= 5;
  if (settings_.prefixMode == 72) {
    std::strcpy(settings_.prefix, "AT");
  } else {
    std::strcpy(settings_.prefix, "AAT");
    settings_.prefixMode = 84;
  }
  // With the default settings the three passes try the indexes 1 4 3 1 0 2, then 4 3 1 0 2, then 1
  // 4 3 1 0 2.
  for (int pass = 0; pass < settings_.passes; ++pass) {
    // The stored speed comes first in the first and the third pass, on top
    // of the five speeds of the table.
    bool storedPending = storedValid && (pass == 0 || pass == 2);
    int next = 0;
    for (;;) {
      if (cancel_) return static_cast<int>(kStreamCancelled);
      int speed;
      if (storedPending) {
        speed = settings_.speed;
        storedPending = false;
      } else if (next < 5) {
        speed = settings_.speedOrder[next++];
      } else {
        break;
      }
      SetBaud(speed);
      if (pass >= 2) {
        // A modem that is still online takes commands as data, so from the third pass on it is
        // called back with the escape between two silences and then hung up. Five pauses of 20
        // tenths cost ten seconds for each speed, which the first two passes avoid.
        Delay(settings_.pause, *time_);
        Write("+++", 3);
        Delay(settings_.pause, *time_);
        Write("AT\r", 3);
        Delay(settings_.pause, *time_);
        SendCommand("H0");
        Delay(settings_.pause, *time_);
        Write("+++", 3);
        Delay(settings_.pause, *time_);
      }
      // Clears what earlier commands left behind, so that an old OK is not taken for the answer at
      // this speed.
      Toss(30, 0);
      SendCommand("E0");
      auto response = ReadResponse();
      if (cancel_) return static_cast<int>(kStreamCancelled);
      if (response && MatchResult(*response).code == 0) {
        settings_.speed = speed;
        settings_.flags[2] = 1;
        return 0;
      }
    }
  }
  return -1;
}

int Modem::ResetDevice(int baudIndex) {
  if (handle_ != velko::serial::kNoHandle) velko::serial::ClearError(handle_);
  cancel_ = false;
  Status("Resetting Modem");
  Delay(20, *time_);
  Toss(100, 0);
  FindSpeed();
  Delay(5, *time_);
  Toss(20, 0);
  SendCommand("Z");
  // Stored only now, because a successful first search overwrites the speed with the one it found,
  // and the reset command has to go out at that one.
  if (baudIndex >= 0 && baudIndex <= 5) settings_.speed = baudIndex;
  int r = FindSpeed();
  if (r == 0) Status("OK after reset");
  return r;
}

LineModem::LineModem(std::string_view portName) : Modem(portName) {}

LineModem::~LineModem() {
  manager_->Shutdown();
}

bool LineModem::Dial(const char* number) {
  SetDialString(number ? number : "");
  if (!manager_->MakeCall(dialString_.c_str())) return false;
  return TakeCallHandle();
}

int LineModem::HangUp() {
  manager_->Shutdown();
  // The stream's handle is its own copy of the call's: release it.
  if (handle_ != velko::serial::kNoHandle) velko::serial::Close(handle_);
  // Also keeps the destructor from sending a command on a closed handle.
  handle_ = velko::serial::kNoHandle;
  return 0;
}
