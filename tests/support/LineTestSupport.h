// Test support for the modem path: a pseudo-terminal pair, and the modem
// emulator run as a child process (the sink that keeps what was written is
// MemorySink.h).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/Process.h"

namespace velko::test {

// A pseudo-terminal: the test holds the master side, the code under test
// opens SlavePath().
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master_);
    ::unlockpt(master_);
    path_ = ::ptsname(master_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() { CloseMaster(); }
  const std::string& SlavePath() const { return path_; }
  int Master() const { return master_; }
  void Send(const std::string& s) const {
    if (::write(master_, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::abort();
  }
  // What the slave side wrote, collected for up to `ms`.
  std::string Receive(int ms = 300) const {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      char buf[256];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return got;
  }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};

// The modem emulator as a child process; killed and reaped on destruction.
class Emulator {
 public:
  explicit Emulator(std::vector<std::string> args) {
    char dir[] = "/tmp/velko-emu-XXXXXX";
    dir_ = ::mkdtemp(dir);
    log_ = dir_ + "/log";
    std::string pathFile = dir_ + "/path";
    velko::process::Command command;
    command.argv = {
        VELKO_MODEM_EMULATOR, "--exit-with-parent", "--log", log_, "--path-file", pathFile};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.in = velko::process::Io::kInherit;
    std::string error;
    child_.Start(command, &error);
    for (int i = 0; i < 200 && path_.empty(); ++i) {
      std::ifstream f(pathFile);
      std::string line;
      if (std::getline(f, line) && !line.empty()) path_ = line;
      if (path_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Emulator() {
    child_.Stop(SIGTERM);
    ::unlink(log_.c_str());
    ::unlink((dir_ + "/path").c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& Path() const { return path_; }
  std::string Log() const {
    std::ifstream f(log_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Waits up to `ms` for `text` to appear in the log.
  bool WaitForLog(const std::string& text, int ms = 3000) const {
    for (int waited = 0; waited < ms; waited += 20) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // True once the emulator has exited on its own.
  bool Exited(int ms) { return child_.Wait(ms); }

 private:
  velko::process::Child child_;
  std::string dir_, log_, path_;
};

}  // namespace velko::test
