#include "modem/Modem.h"

#include <algorithm>
#include <cstring>

#include "platform/settings/Settings.h"

namespace velko::modem {

using namespace velko::formats;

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
  std::string body = settings_.echo;
  body.append(settings_.quiet).append(text ? text : "");
  // The command buffer keeps what fits of the line.
  const std::string line = CommandLine(body, settings_.prefix, settings_.terminator);
  const size_t n = std::min(line.size(), sizeof command_ - 1);
  std::memcpy(command_, line.data(), n);
  command_[n] = 0;
  return Write(command_, static_cast<long>(n));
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
  ResultMatch m = MatchResultCode(response);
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
  for (int pass = 0; pass < settings_.passes; ++pass) {
    // The stored speed comes first in the first and the third pass, on top
    // of the five speeds of the table.
    bool storedPending = storedValid && (pass == 0 || pass == 2);
    int next = 0;
    for (;;) {
      if (cancel_) return kStreamCancelled;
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
        // A modem still in a call: escape, attention, hang up, escape.
        const std::string attention = CommandLine("");
        Delay(settings_.pause, *time_);
        Write(kEscape, static_cast<long>(std::strlen(kEscape)));
        Delay(settings_.pause, *time_);
        Write(attention.data(), static_cast<long>(attention.size()));
        Delay(settings_.pause, *time_);
        SendCommand("H0");
        Delay(settings_.pause, *time_);
        Write(kEscape, static_cast<long>(std::strlen(kEscape)));
        Delay(settings_.pause, *time_);
      }
      Toss(30, 0);
      SendCommand("E0");
      auto response = ReadResponse();
      if (cancel_) return kStreamCancelled;
      if (response && MatchResult(*response).code == 0) {
        settings_.speed = speed;
        settings_.flags[2] = 1;
        return 0;
      }
    }
  }
  return kStreamFailed;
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

}  // namespace velko::modem
