/*
 * Runs a Python SMTP server as a child process for mail tests and reads back what it leaves on
 * disk. The child and the test share one folder: the child's port is read from a file there, and
 * messages and envelopes from numbered files, so Start must come before the other calls. Free
 * helpers write a client configuration for that port, split a raw message into headers and body,
 * decode base64 and handle temporary files.
 */
#include "tests/support/SmtpSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/SourceDir.h"

extern char** environ;

namespace velko::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls every 10 ms until the child is reaped. A waitpid error other than EINTR, such as no such
// child, also counts as ended, so a caller does not wait out the time for nothing.
bool WaitChild(pid_t pid, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  int status;
  while (Clock::now() < end) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// Gives the child 3 s to end on SIGTERM before SIGKILL. Waiting after each signal also reaps it,
// so no zombie stays in the test process.
SmtpSink::~SmtpSink() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!WaitChild(pid_, 3000)) {
    kill(pid_, SIGKILL);
    WaitChild(pid_, 3000);
  }
}

bool SmtpSink::Start(const std::string& folder, bool reject) {
  folder_ = folder;
  fs::create_directories(folder_);
  std::vector<std::string> args = {"/usr/bin/python3",
                                   velko::test::SourceDir() + "/tests/support/smtp_sink.py",
                                   "--dir",
                                   folder_,
                                   "--lifetime",
                                   "60"};
  if (reject) args.emplace_back("--reject");
  // These pointers lead into the strings of args, so args must be complete before this and stay
  // unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return false;
  }
  auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    std::ifstream f(folder_ + "/port");
    // The child counts as ready once its port file holds a positive number; a missing or still
    // empty file just means another round.
    if (f >> port_ && port_ > 0) return true;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so its pid is forgotten, or the destructor could signal an
      // unrelated process that got the same number. On a timeout pid_ stays set, and the
      // destructor ends the child.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<std::string> SmtpSink::Message(int n, int timeoutMs) const {
  std::string path = folder_ + "/" + std::to_string(n) + ".eml";
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The check comes before the clock, so a timeout of 0 still looks once.
  do {
    if (fs::exists(path)) return ReadFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < end);
  return std::nullopt;
}

// One entry per line of the file; a missing file gives an empty list.
std::vector<std::string> SmtpSink::Envelope(int n) const {
  std::ifstream f(folder_ + "/" + std::to_string(n) + ".rcpt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

int SmtpSink::Count() const {
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder_)) {
    if (e.path().extension() == ".eml") ++n;
  }
  return n;
}

std::string WriteMsmtpConfig(const std::string& folder, int port) {
  std::string path = folder + "/msmtprc";
  WriteFile(path,
            "defaults\n"
            "account default\n"
            "host 127.0.0.1\n"
            "port " +
                std::to_string(port) +
                "\n"
                "auth off\n"
                "tls off\n"
                "timeout 10\n"
                "from sender@velko.test\n",
            0600);
  return path;
}

// Port 0 in the bind lets the kernel choose. The socket never listens and is closed, so the number
// is free on return but not reserved. Gives 0 on failure.
int UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// The first header of that name wins, and case must match exactly; an absent one reads the same as
// an empty one.
std::string ParsedMail::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return {};
}

int ParsedMail::CountOf(const std::string& name) const {
  int c = 0;
  for (const auto& h : headers) c += h.first == name;
  return c;
}

ParsedMail ParseMail(const std::string& raw) {
  ParsedMail m;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\n', pos);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end + 1;
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !m.headers.empty()) {
      // "Subject: a" followed by " b" becomes "a b".
      m.headers.back().second += line;  // unfolding keeps the blank
      continue;
    }
    std::size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    // Without a colon the whole line becomes the name, with an empty value.
    m.headers.emplace_back(line.substr(0, colon), value);
  }
  m.body = pos < raw.size() ? raw.substr(pos) : "";
  return m;
}

// Each character adds 6 bits, and a byte leaves once 8 are waiting. "TWE=" gives 'M' after W (12
// bits, 4 kept) and 'a' after E (10 bits, 2 dropped at the end). Padding, line breaks and other
// characters are skipped.
std::string DecodeBase64(const std::string& text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else
      continue;
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

std::string MakeTempFolder(const std::string& stem) {
  const char* base = std::getenv("HOME");
  std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/" + stem + "-XXXXXX";
  // mkdtemp replaces the X's in tmpl itself, so tmpl then holds the real path. Failure gives an
  // empty string.
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

void WriteFile(const std::string& path, const std::string& text, int mode) {
  {
    // The inner scope closes and flushes the file before its mode changes.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace velko::testing
