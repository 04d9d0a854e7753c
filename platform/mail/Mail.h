// Simple mail: hands one plain-text message to the machine's
// sendmail-compatible program (sendmail, msmtp, postfix's sendmail, ...).
//
// Simple mail is present when the settings switch mail on and the program
// is found. Sending runs the program without a shell as
//   <program> <extra arguments> -i -- <recipient>
// and writes the whole message to its standard input. The recipient comes
// only from the command line (never -t), so nothing in the headers can add
// one. Exit status 0 means the program accepted the message; anything else,
// a signal or running past the time limit is a failure.
//
// Every header is built here from plain values: carriage returns, line
// feeds and other control bytes in a value become blanks, so no value can
// start a header line of its own; names and subjects outside ASCII become
// RFC 2047 encoded words. Body lines end in a line feed, or in carriage
// return plus line feed for programs that want SMTP line ends.
//
// Settings (velko::settings::Current()):
//   MailEnabled           switch, default on
//   MailProgram           program name searched on PATH (then /usr/sbin and
//                         /usr/lib), or a path; default "sendmail"
//   MailProgramArguments  extra arguments, split on blanks; a part in
//                         double quotes keeps its blanks (the quotes go);
//                         put before "-i"; default none (msmtp takes
//                         "-C FILE"; its file names the envelope sender)
//   MailProgramLineEnds   "LF" (default) or "CRLF"
//   MailFromAddress       address of the From header; default the login
//                         name at the host name
//   MailTimeoutSeconds    longest wait for the program; default 120
//
// Plain C++ over POSIX.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace velko::settings {
class Settings;
}

namespace velko::mail {

inline constexpr std::string_view kMailEnabled = "MailEnabled";
inline constexpr std::string_view kMailProgram = "MailProgram";
inline constexpr std::string_view kMailProgramArguments = "MailProgramArguments";
inline constexpr std::string_view kMailProgramLineEnds = "MailProgramLineEnds";
inline constexpr std::string_view kMailFromAddress = "MailFromAddress";
inline constexpr std::string_view kMailTimeoutSeconds = "MailTimeoutSeconds";

// A display name and an address ("Registration Program", "reg@example.com").
struct Mailbox {
  std::string name;
  std::string address;
};

struct Message {
  Mailbox from;     // an empty address takes the configured sender
  Mailbox replyTo;  // the Reply-To header, when its address is a reply address
  Mailbox to;
  std::string subject;
  std::string body;  // lines separated by '\n'
};

// The mail settings, read once per test or send.
struct Config {
  bool enabled = true;
  std::string program = "sendmail";
  std::vector<std::string> arguments;
  bool crlf = false;
  std::string fromAddress;  // empty: login name at host name
  int timeoutSeconds = 120;
};

// The configuration from `s`, with the defaults above.
Config ReadConfig(const settings::Settings& s);
// ReadConfig(velko::settings::Current()).
Config CurrentConfig();

// The full path of the configured program; empty when mail is switched off
// or no executable file is found.
std::string FindProgram(const Config& config);

// True when mail is switched on and the program is found.
bool IsPresent(const Config& config);
bool IsPresent();

// --- Message text --------------------------------------------------------

// True for an address the program may take: local@domain with no blank,
// control byte, quote or bracket, at most 254 bytes, not starting with '-'.
bool IsPlainAddress(std::string_view address);

// True for an address an answer can go to, as a person types it:
// RFC 5322's dot-atom local part (at most 64 bytes), '@', and a domain of
// two or more dot-separated labels of letters, digits and inner hyphens;
// ASCII only, at most 254 bytes. No blank, quote, bracket, comment or
// control byte, so nothing in it can reach past its header.
bool IsReplyAddress(std::string_view address);

// A header value with every control byte (CR and LF included) turned into a
// blank. This is what keeps user text inside its header.
std::string FlattenHeaderValue(std::string_view value);

// A display name as it stands in a From or To header: plain words as they
// are, ASCII with specials as a quoted string, anything else as RFC 2047
// encoded words ("=?UTF-8?B?...?=", another charset label for bytes that are
// not UTF-8), each at most 75 characters, separated by folding. `lineEnd` is
// the line end of the folding.
std::string EncodeDisplayName(std::string_view name, std::string_view lineEnd = "\n");

// A display name as an RFC 5322 quoted string (control bytes blanked,
// '"' and '\\' escaped); a name outside ASCII as encoded words as above,
// since an encoded word cannot stand inside quotes. "" for an empty name.
std::string QuotedDisplayName(std::string_view name, std::string_view lineEnd = "\n");

// A subject (unstructured header text): ASCII as it is, folded at blanks
// when long; otherwise RFC 2047 encoded words as above.
std::string EncodeSubject(std::string_view subject, std::string_view lineEnd = "\n");

// "Fri, 18 Dec 2026 10:29:31 +0100" for `when` in the local time zone.
std::string FormatDate(std::time_t when);

// What a whole message needs besides the Message itself.
struct Envelope {
  std::string fromAddress;  // used when message.from.address is empty
  std::string date;         // Date header value
  std::string messageId;    // "<...@...>"
  bool crlf = false;
};

// The complete message text: From, Reply-To (only when message.replyTo's
// address is a reply address; its name a quoted display name), To,
// Subject, Date, Message-ID, MIME-Version, Content-Type,
// Content-Transfer-Encoding, an empty line and the body. The body's line
// ends are made uniform (CR LF, lone CR and LF all become the chosen line
// end) and it ends with one; it goes as 7bit when ASCII, 8bit otherwise,
// quoted-printable when a line is too long for SMTP or holds a zero byte.
// Returns an empty text when an address is not plain.
std::string FormatMessage(const Message& message, const Envelope& envelope);

// --- Sending -------------------------------------------------------------

enum class SendStatus {
  kAccepted,        // the program exited with 0 after reading the message
  kProgramMissing,  // no program found, or it vanished before it could start
  kProgramInvalid,  // the file exists but cannot be run
  kBadMessage,      // an address is not plain; nothing was started
  kFailed,          // non-zero exit, a signal, or it stopped reading early
  kTimedOut,        // still running at the time limit; it was killed
};

struct SendResult {
  SendStatus status = SendStatus::kFailed;
  int exitCode = -1;        // exit status when the program exited
  std::string diagnostics;  // the last bytes the program wrote to its outputs
  bool ok() const { return status == SendStatus::kAccepted; }
};

// Runs the program for `message` and waits for it (at most the configured
// time). Blocks the calling thread; SIGPIPE is held back while writing.
SendResult Send(const Message& message, const Config& config);
// Send(message, CurrentConfig()).
SendResult Send(const Message& message);

}  // namespace velko::mail
