// Test fixtures for the mail path: a loopback SMTP server (smtp_sink.py run
// by Debian's /usr/bin/python3) and the msmtp configuration that points the
// sendmail-compatible client at it.
//
// Every wait is bounded; the server is ended (TERM, then KILL) with the
// object and ends by itself after a minute in any case.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/Process.h"

namespace velko::test {

class SmtpSink {
 public:
  SmtpSink() = default;
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  // Starts the server storing into `folder` (created); with `reject` it
  // refuses every message. Returns false when it does not listen within
  // ten seconds.
  bool Start(const std::string& folder, bool reject = false);
  int Port() const { return port_; }

  // The bytes of the n-th accepted message (1-based), waiting at most
  // `timeoutMs`; nullopt when it has not arrived.
  std::optional<std::string> Message(int n, int timeoutMs = 5000) const;
  // Envelope sender, then the recipients, of the n-th message.
  std::vector<std::string> Envelope(int n) const;
  // How many messages have been stored so far.
  int Count() const;

 private:
  std::string folder_;
  velko::process::Child server_;
  int port_ = 0;
};

// Writes an msmtp configuration for 127.0.0.1:`port` (no authentication,
// no TLS, a fixed envelope sender) into `folder`; returns its path.
std::string WriteMsmtpConfig(const std::string& folder, int port);

// A received message split at its empty line: header names in order with
// their unfolded values, and the body bytes as they came.
struct ParsedMail {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of the only header `name`; empty when absent.
  std::string Header(const std::string& name) const;
  int CountOf(const std::string& name) const;
};
ParsedMail ParseMail(const std::string& raw);

// Bytes of base64 text (test-side decoder, independent of the encoder).
std::string DecodeBase64(const std::string& text);

// A unique folder below $TMPDIR (or the test's HOME), created.
std::string MakeTempFolder(const std::string& stem);

// Writes `text` to `path` with `mode` (for fake mail programs).
void WriteFile(const std::string& path, const std::string& text, int mode = 0600);
std::string ReadFile(const std::string& path);

}  // namespace velko::test
