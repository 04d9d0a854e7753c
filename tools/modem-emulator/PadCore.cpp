#include "tools/modem-emulator/PadCore.h"

#include <utility>

namespace velko::emulator {
namespace {

constexpr char kPrompt[] = "\r\n*";

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// True when a "SET" line sets parameter 2 (echo) to 0.
bool SwitchesEchoOff(const std::string& line) {
  size_t at = 3;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == ',')) ++at;
    const size_t end = line.find(',', at);
    const std::string pair = line.substr(at, end == std::string::npos ? end : end - at);
    if (pair == "2:0") return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

PadCore::PadCore(PadConfig config) : config_(std::move(config)), echo_(config_.echo) {}

void PadCore::Print(const std::string& text) {
  if (config_.fault != PadConfig::Fault::kSilent) out_ += text;
}

void PadCore::Feed(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (state_ == State::kThrough) {
      forService_.append(bytes, i, std::string::npos);
      return;
    }
    const char c = bytes[i];
    if (echo_) Print(std::string(1, c));
    if (c == '\n') continue;
    if (c != '\r') {
      if (line_.size() < 256) line_ += c;
      continue;
    }
    std::string line;
    line.swap(line_);
    Line(line);
  }
}

void PadCore::Line(const std::string& line) {
  if (config_.fault == PadConfig::Fault::kSilent) {
    log_.push_back("pad silent, ignored a line");
    return;
  }
  switch (state_) {
    case State::kAsleep:
      if (line != "...") {
        log_.push_back("pad asleep, ignored a line");
        return;
      }
      log_.push_back("pad woken");
      if (config_.fault != PadConfig::Fault::kNoBanner) Print("\r\nSITA NETWORK");
      Print(kPrompt);
      state_ = State::kAwake;
      return;
    case State::kAwake:
      if (StartsWith(line, "NUI ") && line.size() > 4) {
        identity_ = line.substr(4);
        log_.push_back("pad identity (" + std::to_string(identity_.size()) + " characters)");
        if (config_.fault != PadConfig::Fault::kNoPasswordPrompt) Print("\r\npassword: ");
        state_ = State::kPassword;
        return;
      }
      break;
    case State::kPassword: {
      log_.push_back("pad password (" + std::to_string(line.size()) + " characters)");
      const bool good = identity_ == config_.identity && line == config_.password;
      identity_.assign(identity_.size(), '\0');
      identity_.clear();
      if (good) {
        log_.push_back("pad login accepted");
        Print("\r\nNUI active");
        Print(kPrompt);
        state_ = State::kLoggedIn;
      } else {
        log_.push_back("pad login refused");
        Print("\r\nNUI rejected");
        Print(kPrompt);
        state_ = State::kAwake;
      }
      return;
    }
    case State::kLoggedIn:
      if (StartsWith(line, "PROF ") || StartsWith(line, "SET ")) {
        log_.push_back("pad command " + line);
        if (StartsWith(line, "SET ") && SwitchesEchoOff(line)) echo_ = false;
        Print(kPrompt);
        return;
      }
      if (AllDigits(line)) {
        const bool known = config_.address.empty() || line == config_.address;
        if (known && config_.fault != PadConfig::Fault::kNoConnect) {
          log_.push_back("pad call " + line + " connected");
          Print("\r\n" + line + " connected\r\n");
          state_ = State::kThrough;
        } else {
          log_.push_back("pad call " + line + " not obtainable");
          Print("\r\nCLR NP");
          Print(kPrompt);
        }
        return;
      }
      break;
    case State::kThrough:
      return;
  }
  log_.push_back("pad unknown command");
  Print("\r\nERR");
  Print(kPrompt);
}

std::string PadCore::TakeOutput() {
  std::string out;
  out.swap(out_);
  return out;
}

std::string PadCore::TakeForService() {
  std::string out;
  out.swap(forService_);
  return out;
}

std::vector<std::string> PadCore::TakeLog() {
  std::vector<std::string> out;
  out.swap(log_);
  return out;
}

bool ParsePadFault(const std::string& name, PadConfig::Fault* fault) {
  using Fault = PadConfig::Fault;
  if (name == "silent") {
    *fault = Fault::kSilent;
  } else if (name == "no-banner") {
    *fault = Fault::kNoBanner;
  } else if (name == "no-password") {
    *fault = Fault::kNoPasswordPrompt;
  } else if (name == "no-connect") {
    *fault = Fault::kNoConnect;
  } else {
    return false;
  }
  return true;
}

}  // namespace velko::emulator
