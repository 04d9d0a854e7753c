#include "tools/modem-emulator/HayesCore.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>

#include "formats/HayesDialect.h"

using namespace velko::formats;

namespace velko::emulator {

HayesCore::HayesCore() {
  Factory();
  Store();
}

void HayesCore::Factory() {
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  for (int& r : s_) r = 0;
  s_[2] = '+';
  s_[3] = '\r';
  s_[4] = '\n';
  s_[5] = 8;
  s_[7] = 50;
  s_[12] = 50;  // one second of guard time
}

void HayesCore::Store() {
  stored_.echo = echo_;
  stored_.verbose = verbose_;
  stored_.quiet = quiet_;
  std::copy(std::begin(s_), std::end(s_), std::begin(stored_.s));
}

void HayesCore::Reset() {
  echo_ = stored_.echo;
  verbose_ = stored_.verbose;
  quiet_ = stored_.quiet;
  std::copy(std::begin(stored_.s), std::end(stored_.s), std::begin(s_));
}

void HayesCore::Result(int code) {
  if (quiet_) return;
  out_ += FormatResult(code, verbose_, connectText_);
}

void HayesCore::Feed(const std::string& bytes, int64_t nowMs) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (mode_ == Mode::kOnline) {
      const bool plus = c == static_cast<unsigned char>(s_[2]);
      if (plus && plusCount_ == 0 && nowMs - lastDataMs_ >= GuardMs()) {
        plusCount_ = 1;
      } else if (plus && plusCount_ > 0 && plusCount_ < 3 && nowMs - lastDataMs_ < GuardMs()) {
        ++plusCount_;
      } else {
        plusCount_ = 0;
      }
      plusMs_ = nowMs;
      lastDataMs_ = nowMs;
      if (!actions_.empty() && actions_.back().kind == Action::kToRemote) {
        actions_.back().data += ch;
      } else {
        actions_.push_back({Action::kToRemote, std::string(1, ch)});
      }
      continue;
    }
    if (mode_ == Mode::kDialing) {
      // Any character ends a dial in progress.
      mode_ = Mode::kCommand;
      actions_.push_back({Action::kHangUp, {}});
      Result(3);
      continue;
    }
    if (echo_) out_ += ch;
    if (c == '\r') {
      std::string line;
      line.swap(line_);
      // The command starts at its "AT"; what came before it on the line
      // (blanks, or a "+++" sent to a modem already back in command mode)
      // is ignored, as a modem does.
      size_t i = 0;
      while (i + 1 < line.size() && !(std::toupper(static_cast<unsigned char>(line[i])) == 'A' &&
                                      std::toupper(static_cast<unsigned char>(line[i + 1])) == 'T'))
        ++i;
      if (i + 1 < line.size()) {
        commands_.push_back(line.substr(i));
        RunLine(line.substr(i + 2));
      }
    } else if (c == '\n') {
      // ignored between commands
    } else if (c == static_cast<unsigned char>(s_[5]) || c == 127) {
      if (!line_.empty()) line_.pop_back();
    } else if (line_.size() < 256) {
      line_ += ch;
    } else {
      line_.clear();
      Result(4);
    }
  }
}

void HayesCore::Tick(int64_t nowMs) {
  if (ringing_ && nowMs >= nextRingMs_) {
    Result(2);
    s_[1] = s_[1] < 255 ? s_[1] + 1 : 255;
    nextRingMs_ = nowMs + ringIntervalMs_;
    if (s_[0] > 0 && s_[1] >= s_[0]) Answer();
  }
  if (mode_ == Mode::kOnline && plusCount_ == 3 && nowMs - plusMs_ >= GuardMs()) {
    plusCount_ = 0;
    mode_ = Mode::kCommand;
    Result(0);
  }
  if (mode_ != Mode::kOnline) lastDataMs_ = nowMs;
}

namespace {

// Reads a decimal number at line[*i]; -1 when none is there.
int Number(const std::string& line, size_t* i) {
  int v = -1;
  while (*i < line.size() && std::isdigit(static_cast<unsigned char>(line[*i]))) {
    v = (v < 0 ? 0 : v) * 10 + (line[*i] - '0');
    if (v > 9999) v = 9999;
    ++*i;
  }
  return v;
}

}  // namespace

void HayesCore::RunLine(const std::string& line) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
    if (c == ' ') continue;
    switch (c) {
      case 'E':
        echo_ = Number(line, &i) != 0;
        break;
      case 'V':
        verbose_ = Number(line, &i) != 0;
        break;
      case 'Q':
        quiet_ = Number(line, &i) == 1;
        break;
      case 'H':
        RunHangUp(line, &i);
        break;
      case 'Z':
        Reset();
        if (inCall_) actions_.push_back({Action::kHangUp, {}});
        inCall_ = false;
        Result(0);
        return;  // the rest of the line is lost with the reset
      case '&':
        if (!RunAmpersand(line, &i)) return;
        break;
      case 'X':
      case 'L':
      case 'M':
      case 'B':
      case 'N':
      case 'W':
      case 'C':
        Number(line, &i);
        break;
      case 'I': {
        Number(line, &i);
        out_ += "\r\nVelko modem emulator\r\n";
        break;
      }
      case 'S':
        if (!RunRegister(line, &i)) return;
        break;
      case 'O':
        RunOnline(line, &i);
        return;
      case 'A':
        if (ringing_) {
          Answer();
        } else {
          Result(3);
        }
        return;
      case 'D':
        RunDial(line, &i);
        return;
      default:
        Result(4);
        return;
    }
  }
  Result(0);
}

void HayesCore::RunHangUp(const std::string& line, size_t* i) {
  Number(line, i);
  if (inCall_ || ringing_) actions_.push_back({Action::kHangUp, {}});
  inCall_ = false;
  ringing_ = false;
  s_[1] = 0;
}

bool HayesCore::RunAmpersand(const std::string& line, size_t* i) {
  if (*i >= line.size()) {
    Result(4);
    return false;
  }
  const char sub = static_cast<char>(std::toupper(static_cast<unsigned char>(line[(*i)++])));
  Number(line, i);
  if (sub == 'F') Factory();
  if (sub == 'W') Store();
  return true;
}

bool HayesCore::RunRegister(const std::string& line, size_t* i) {
  const int reg = Number(line, i);
  if (reg < 0 || reg >= 100 || *i >= line.size()) {
    Result(4);
    return false;
  }
  if (line[*i] == '=') {
    ++*i;
    const int v = Number(line, i);
    s_[reg] = v < 0 ? 0 : (v > 255 ? 255 : v);
  } else if (line[*i] == '?') {
    ++*i;
    char buf[16];
    std::snprintf(buf, sizeof buf, "\r\n%03d\r\n", s_[reg]);
    out_ += buf;
  } else {
    Result(4);
    return false;
  }
  return true;
}

void HayesCore::RunOnline(const std::string& line, size_t* i) {
  Number(line, i);
  if (!inCall_) {
    Result(4);
    return;
  }
  mode_ = Mode::kOnline;
  plusCount_ = 0;
  Result(10);
  actions_.push_back({Action::kGoOnline, {}});
}

void HayesCore::RunDial(const std::string& line, size_t* i) {
  if (inCall_) {
    Result(4);
    return;
  }
  std::string number;
  if (*i < line.size() && (std::toupper(static_cast<unsigned char>(line[*i])) == 'T' ||
                           std::toupper(static_cast<unsigned char>(line[*i])) == 'P')) {
    ++*i;
  }
  for (; *i < line.size(); ++*i) {
    if (line[*i] != ';') number += line[*i];
  }
  while (!number.empty() && number.back() == ' ') number.pop_back();
  while (!number.empty() && number.front() == ' ') number.erase(0, 1);
  if (number.empty()) {
    Result(4);
    return;
  }
  mode_ = Mode::kDialing;
  actions_.push_back({Action::kDial, number});
}

void HayesCore::DialResult(DialOutcome outcome, const std::string& connectText) {
  if (mode_ != Mode::kDialing) return;
  switch (outcome) {
    case DialOutcome::kConnect:
      connectText_ = connectText;
      mode_ = Mode::kOnline;
      inCall_ = true;
      plusCount_ = 0;
      Result(10);
      return;
    case DialOutcome::kSilent:
      return;
    case DialOutcome::kBusy:
      Result(7);
      break;
    case DialOutcome::kNoCarrier:
      Result(3);
      break;
    case DialOutcome::kNoDialtone:
      Result(6);
      break;
    case DialOutcome::kNoAnswer:
      Result(8);
      break;
    case DialOutcome::kError:
      Result(4);
      break;
  }
  mode_ = Mode::kCommand;
}

void HayesCore::Answer() {
  ringing_ = false;
  s_[1] = 0;
  mode_ = Mode::kOnline;
  inCall_ = true;
  plusCount_ = 0;
  Result(10);
  actions_.push_back({Action::kAnswer, {}});
}

bool HayesCore::IncomingCall(int64_t nowMs) {
  if (ringing_ || inCall_ || mode_ != Mode::kCommand) return false;
  ringing_ = true;
  s_[1] = 0;
  nextRingMs_ = nowMs;
  return true;
}

void HayesCore::CallerGone() {
  ringing_ = false;
  s_[1] = 0;
}

void HayesCore::RemoteHangUp() {
  if (!inCall_) return;
  inCall_ = false;
  mode_ = Mode::kCommand;
  Result(3);
}

void HayesCore::TerminalHangUp() {
  if (inCall_ || mode_ == Mode::kDialing) actions_.push_back({Action::kHangUp, {}});
  inCall_ = false;
  mode_ = Mode::kCommand;
}

std::string HayesCore::TakeOutput() {
  std::string out;
  out.swap(out_);
  return out;
}

std::vector<Action> HayesCore::TakeActions() {
  std::vector<Action> a;
  a.swap(actions_);
  return a;
}

}  // namespace velko::emulator
