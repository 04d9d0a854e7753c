// Running the sendmail-compatible program: lookup on PATH, then the
// program run without a shell (platform/process), the message on its
// standard input, a bounded wait.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/mail/Mail.h"
#include "platform/process/Process.h"

namespace velko::mail {
namespace {

constexpr std::size_t kDiagnosticsKeep = 4096;

// A folder can pass the X_OK test as well, hence the check for a regular file. stat follows
// symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string HostName() {
  char host[256] = {};
  // One byte is held back from the zeroed buffer, so the name stays terminated even if gethostname
  // cuts it short.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  return host;
}

// Uses the effective user's login name, or "user" when the account has no entry. Send still puts
// the result through IsPlainAddress.
std::string DefaultFromAddress() {
  std::string user;
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    user = pw->pw_name;
  }
  if (user.empty()) user = "user";
  return user + "@" + HostName();
}

// Needs an address that passed IsPlainAddress, so that the part after '@' exists. Time, process id
// and 64 random bits keep two messages sent within the same second apart.
std::string MessageId(const std::string& fromAddress) {
  std::string domain = fromAddress.substr(fromAddress.find('@') + 1);
  std::random_device rd;
  unsigned long long r = (static_cast<unsigned long long>(rd()) << 32) | rd();
  char buf[96];
  std::snprintf(buf, sizeof buf, "<%lld.%d.%016llx@", static_cast<long long>(std::time(nullptr)),
                static_cast<int>(getpid()), r);
  return buf + domain + ">";
}

// The whole message for `message`, its envelope from `config`; false when
// an address is not plain.
bool MessageText(const Message& message, const Config& config, std::string* text) {
  Envelope envelope;
  envelope.fromAddress = config.fromAddress.empty() ? DefaultFromAddress() : config.fromAddress;
  envelope.date = FormatDate(std::time(nullptr));
  envelope.crlf = config.crlf;
  const std::string& from =
      message.from.address.empty() ? envelope.fromAddress : message.from.address;
  if (!IsPlainAddress(from) || !IsPlainAddress(message.to.address)) return false;
  envelope.messageId = MessageId(from);
  *text = FormatMessage(message, envelope);
  return true;
}

// `program` as the kit runs it: its extra arguments, then "-i -- recipient"
// (never -t), the message on standard input, both outputs into one pipe.
process::Command SendCommand(const std::string& program, const Config& config,
                             const std::string& recipient, const std::string& text) {
  process::Command command;
  command.argv.push_back(program);
  command.argv.insert(command.argv.end(), config.arguments.begin(), config.arguments.end());
  command.argv.emplace_back("-i");
  command.argv.emplace_back("--");
  command.argv.push_back(recipient);
  command.in = process::Io::kPipe;
  command.input = text;
  command.out = process::Io::kPipe;
  command.err = process::Io::kToOut;
  command.keepLast = kDiagnosticsKeep;
  // Its own process group, so a time-out ends whatever it started too.
  command.ownGroup = true;
  return command;
}

// What the program's run means for the message.
SendResult Outcome(const process::Result& run) {
  SendResult result;
  result.diagnostics = run.out;
  if (!run.started) {
    result.status =
        run.errorCode == ENOENT ? SendStatus::kProgramMissing : SendStatus::kProgramInvalid;
  } else if (run.timedOut) {
    result.status = SendStatus::kTimedOut;
  } else if (run.ended) {
    // Someone else reaping it leaves its end unknown: a failure.
    if (run.exit.exited) result.exitCode = run.exit.code;
    result.status =
        run.exit.Succeeded() && run.inputTaken ? SendStatus::kAccepted : SendStatus::kFailed;
  }
  return result;
}

}  // namespace

std::string FindProgram(const Config& config) {
  if (!config.enabled || config.program.empty()) return {};
  const std::string& p = config.program;
  // A name with a slash is used as a path and is not searched for, even if nothing runnable is
  // there.
  if (p.find('/') != std::string::npos) return IsExecutableFile(p) ? p : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  dirs += ":/usr/sbin:/usr/lib";
  std::size_t i = 0;
  while (i <= dirs.size()) {
    std::size_t j = dirs.find(':', i);
    if (j == std::string::npos) j = dirs.size();
    std::string dir = dirs.substr(i, j - i);
    // An empty entry means the current folder; a mail program is never taken from there.
    if (!dir.empty() && dir.front() == '/') {
      // Only absolute folders get this far, so the path handed to the spawn does not depend on the
      // current folder.
      std::string candidate = dir + "/" + p;
      if (IsExecutableFile(candidate)) return candidate;
    }
    i = j + 1;
  }
  return {};
}

SendResult Send(const Message& message) {
  return Send(message, CurrentConfig());
}

SendResult Send(const Message& message, const Config& config) {
  SendResult result;
  std::string text;
  if (!MessageText(message, config, &text)) {
    result.status = SendStatus::kBadMessage;
    return result;
  }
  const std::string program = FindProgram(config);
  if (program.empty()) {
    result.status = SendStatus::kProgramMissing;
    return result;
  }
  return Outcome(process::Run(SendCommand(program, config, message.to.address, text),
                              config.timeoutSeconds * 1000));
}

}  // namespace velko::mail
