#include "tests/support/SmtpSink.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/SourceDir.h"

namespace velko::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

}  // namespace

SmtpSink::~SmtpSink() {
  server_.Stop(SIGTERM, 3000);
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
  velko::process::Command command;
  command.argv = args;
  command.in = command.out = command.err = velko::process::Io::kInherit;
  std::string error;
  if (!server_.Start(command, &error)) return false;
  auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    std::ifstream f(folder_ + "/port");
    if (f >> port_ && port_ > 0) return true;
    if (server_.Wait(0)) return false;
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

}  // namespace velko::test
