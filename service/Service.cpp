#include "service/Service.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <CLI/CLI.hpp>

#include "formats/HayesDialect.h"
#include "modem/CommStream.h"
#include "modem/DescriptorStream.h"
#include "modem/StreamInput.h"
#include "platform/files/Folders.h"
#include "platform/net/Net.h"
#include "service/CallerSlots.h"
#include "service/MeteredStore.h"
#include "service/ServiceMetrics.h"
#include "service/Session.h"
#include "service/SessionThreads.h"
#include "service/mail/Lmtp.h"
#include "service/mail/MailIntake.h"
#include "service/mail/Maildir.h"
#include "service/mail/Mbox.h"
#include "service/ops/Log.h"
#include "service/ops/MetricsServer.h"
#include "service/ops/Systemd.h"
#include "service/ops/Webhook.h"
#include "service/replies/Bytes.h"
#include "service/replies/ReplyScript.h"
#include "service/store/RegistrationStore.h"

using namespace velko::modem;

using namespace velko::formats;

namespace velko::service {
namespace {

// A session's thread stack: a session keeps little on it (the store's work
// runs on the store's own thread), and small stacks let thousands of
// sessions run at once and their stacks be reused as sessions come and go.
// The sanitizers' frames need more.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSessionStackBytes = 2 * 1024 * 1024;
#else
constexpr std::size_t kSessionStackBytes = 256 * 1024;
#endif
// A session thread idle this long ends; a busier moment starts it again.
constexpr int kIdleThreadMs = 30000;

using ops::Level;
using ops::Log;

void LogErrorBox(const std::string& title, const std::string& text) {
  Log(Level::kWarning, title + ": " + text);
}

// Runs of blanks and commas separate items without making empty ones: "a, b" gives a and b, and a
// text of separators alone gives an empty list.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  // The last item has no separator after it to push it.
  if (!item.empty()) out.push_back(item);
  return out;
}

constexpr int kNoHighest = 999999999;  // what nine digits hold

// Takes plain digits only, without sign or blanks. Nine digits at most keep v below the limit of
// an int, so no overflow test is needed in the loop. *out changes only on success, but the caller
// still has to check the upper bound.
bool ParseCount(const std::string& text, int lowest, int* out) {
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lowest) return false;
  *out = v;
  return true;
}

// The words of --copies and Service.Copies, read and shown.
constexpr std::pair<const char*, PacketExchanger::Copies> kCopiesWords[] = {
    {"1", PacketExchanger::Copies::kOne},
    {"2", PacketExchanger::Copies::kTwo},
    {"auto", PacketExchanger::Copies::kTwoOnceDamaged},
    {"confirm", PacketExchanger::Copies::kConfirm}};

bool ParseCopies(const std::string& text, PacketExchanger::Copies* out) {
  for (const auto& [word, copies] : kCopiesWords) {
    if (text == word) {
      *out = copies;
      return true;
    }
  }
  return false;
}

// Two decimals for the log: 1234 ms is written 1.23.
std::string Seconds(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(ms) / 1000.0);
  return text;
}

// Sleeps up to ms, waking early when `flag` is raised.
void Nap(int ms, const std::atomic<bool>& flag) {
  // Sleeps in steps of 50 ms, so a raised flag is noticed after about one step even in a pause of
  // 5000 ms.
  for (int slept = 0; slept < ms && !flag; slept += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Refused TCP calls, logged once per address and reason in ten seconds: the
// first with its caller, then how many more came, so that a crowd of
// connections does not flood the log. Used by the main thread alone.
class RefusalLog {
 public:
  void Refused(const std::string& address, const std::string& peer, const std::string& why) {
    auto [it, added] = entries_.try_emplace(address + '\n' + why);
    if (!added) {
      ++it->second.more;
      return;
    }
    it->second = {address, why, ProcessClockMs(), 0};
    Log(Level::kNotice, "refused a call from " + peer + ": " + why);
  }
  // Logs the counts held back for ten seconds or more (all of them with
  // `all`), and forgets addresses refused no more.
  void Flush(bool all) {
    const int64_t now = ProcessClockMs();
    if (!all && now - lastFlush_ < 1000) return;
    lastFlush_ = now;
    for (auto it = entries_.begin(); it != entries_.end();) {
      Entry& e = it->second;
      if (!all && now - e.logged < kIntervalMs) {
        ++it;
      } else if (e.more > 0) {
        Log(Level::kNotice, "refused " + std::to_string(e.more) + " more calls from " + e.address +
                                " in " + std::to_string((now - e.logged + 500) / 1000) +
                                " s: " + e.why);
        e.logged = now;
        e.more = 0;
        ++it;
      } else {
        it = entries_.erase(it);
      }
    }
  }

 private:
  static constexpr int64_t kIntervalMs = 10000;
  struct Entry {
    std::string address;
    std::string why;
    int64_t logged = 0;
    long more = 0;
  };
  std::map<std::string, Entry> entries_;
  int64_t lastFlush_ = 0;
};

// What SIGHUP may change while the service runs (see HelpText): read whole
// or not at all, and a session keeps the one it started with to its end.
struct RunTime {
  std::shared_ptr<const ReplySet> replies;
  std::string scriptsFolder;
  int sessionSeconds = 120;
  int drainSeconds = 30;
  PacketExchanger::Copies copies = PacketExchanger::Copies::kTwoOnceDamaged;
  ops::LogFormat logFormat = ops::LogFormat::kAuto;
  ops::WebhookConfig webhook;
};

// The reply scripts the options name. False with the script's error; a
// missing folder of the installed scripts is an empty set (*note says so).
bool LoadReplies(const ServiceOptions& o, RunTime* rt, std::string* note, ScriptError* error) {
  auto replies = std::make_shared<ReplySet>();
  rt->scriptsFolder = o.scripts.empty() ? InstalledScriptsFolder() : o.scripts;
  struct stat st {};
  if (o.scripts.empty() && ::stat(rt->scriptsFolder.c_str(), &st) != 0) {
    *note = "no reply scripts in " + rt->scriptsFolder + ": every reply is empty";
  } else {
    if (!replies->LoadFolder(rt->scriptsFolder, error)) return false;
    *note = std::to_string(replies->Scripts().size()) + " reply scripts from " + rt->scriptsFolder;
  }
  rt->replies = std::move(replies);
  return true;
}

// The rest of the run-time settings; the notification's secret is read
// again each time. False with the reason; *warning for a secret others may
// read.
bool LoadSettings(const ServiceOptions& o, RunTime* rt, std::string* warning, std::string* error) {
  rt->sessionSeconds = o.sessionSeconds;
  rt->drainSeconds = o.drainSeconds;
  rt->copies = o.copies;
  rt->logFormat = o.logFormat;
  rt->webhook = {o.notifyWebhook, {}};
  warning->clear();
  if (o.notifyWebhook.empty()) return true;
  return ops::ReadSecretFile(o.notifySecretFile, &rt->webhook.secret, warning, error);
}

// The settings a reload cannot change, and whether `next` changes them.
std::vector<const char*> RestartOnlyChanges(const ServiceOptions& now, const ServiceOptions& next) {
  const std::pair<const char*, bool> settings[] = {
      {"Service.Listen", now.listen != next.listen},
      {"Service.Serial", now.serial != next.serial},
      {"Service.Stdio", now.stdio != next.stdio},
      {"Service.Store", now.store != next.store},
      {"Service.MaxSessions", now.maxSessions != next.maxSessions},
      {"Service.MaxPerAddress", now.maxPerAddress != next.maxPerAddress},
      {"Service.ReusePort", now.reusePort != next.reusePort},
      {"Service.Lmtp", now.lmtp != next.lmtp},
      {"Service.Maildir", now.maildir != next.maildir},
      {"Service.DuplicateWindowDays", now.duplicateWindowDays != next.duplicateWindowDays},
      {"Service.Metrics", now.metrics != next.metrics},
      // Its address may change; notifications on or off need a start.
      {"Service.NotifyWebhook", now.notifyWebhook.empty() != next.notifyWebhook.empty()}};
  std::vector<const char*> changed;
  for (const auto& [name, differs] : settings) {
    if (differs) changed.push_back(name);
  }
  return changed;
}

const char* CopiesWord(PacketExchanger::Copies copies) {
  for (const auto& [word, each] : kCopiesWords) {
    if (each == copies) return word;
  }
  return "?";
}

class Service {
 public:
  Service(const ServiceOptions& options, RegistrationStore* store,
          std::shared_ptr<const RunTime> runtime, ServiceMetrics* metrics, ops::Notifier* notifier)
      : options_(options),
        store_(store),
        runtime_(std::move(runtime)),
        metrics_(metrics),
        notifier_(notifier),
        slots_(options.maxSessions, options.maxPerAddress),
        threads_(std::make_unique<SessionThreads>(kSessionStackBytes, kIdleThreadMs)) {}

  int Run(int signals);

 private:
  std::shared_ptr<const RunTime> CurrentRunTime() const {
    std::lock_guard<std::mutex> lock(runtimeLock_);
    return runtime_;
  }

  // SIGHUP: the settings file and the scripts read again, and taken only
  // when all of them are good.
  void Reload();
  // Empty while the service takes calls and its store can take a
  // registration; else what is wrong.
  std::string Health() const;
  std::string Status() const;

  // A call without an address (a modem line, standard input) takes a slot
  // and begins, and ends.
  bool TryBegin(int64_t* ticket) {
    if (slots_.Take("", {}, ticket) != CallerSlots::Taken::kYes) return false;
    ++active_;
    return true;
  }
  void End(int64_t ticket) {
    slots_.Release(ticket);
    Ended();
  }
  void Ended() {
    --active_;
    const char byte = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &byte, 1);
  }

  SessionContext Context(const std::string& peer, const RunTime& runtime) const {
    SessionContext c;
    c.store = store_;
    c.replies = runtime.replies.get();
    c.stop = &sessionStop_;
    c.limitMs = int64_t{runtime.sessionSeconds} * 1000;
    c.copies = runtime.copies;
    c.peer = peer;
    return c;
  }

  // Runs one session and logs its line; returns whether it completed. A
  // TCP call (`ticket` not 0) hands in its slot here, before its line is
  // logged, so that a call cut for another caller says so.
  bool Session(DescriptorStream& stream, const std::string& peer, int64_t ticket) {
    const long number = ++sessionNumber_;
    const std::string started = UtcNow();
    const int64_t begin = ProcessClockMs();
    // A modem line has carried its commands before: count the call alone.
    const long long in = stream.BytesIn(), out = stream.BytesOut();
    // The scripts and settings of the call's start, to its end, whatever a
    // reload meanwhile brings.
    const std::shared_ptr<const RunTime> runtime = CurrentRunTime();
    metrics_->calls.Add();
    metrics_->sessions.Add(1);
    SessionContext context = Context(peer, *runtime);
    if (ticket != 0) context.progress = [this, ticket] { slots_.Progress(ticket); };
    SessionOutcome outcome = RunSession(stream, context);
    if (ticket != 0 && slots_.Release(ticket)) {
      outcome.text =
          "cut for a caller from an address with fewer calls: every call was taken, and no "
          "valid packet header had come";
      outcome.completed = false;
      outcome.failure = "cut";
    }
    std::string counted;
    if (store_ && !store_->CountCall(started.substr(0, 10), CallOutcome(outcome), &counted))
      Log(Level::kWarning,
          "session " + std::to_string(number) + ": the call could not be counted: " + counted);
    const int64_t took = ProcessClockMs() - begin;
    Log(outcome.completed ? Level::kInfo : Level::kNotice,
        "session " + std::to_string(number) + " from " + peer + " at " + started + ": " +
            outcome.text + "; " + Seconds(took) + " s, " + std::to_string(stream.BytesIn() - in) +
            " bytes in, " + std::to_string(stream.BytesOut() - out) + " bytes out");
    metrics_->sessionSeconds.Observe(static_cast<double>(took) / 1000.0);
    if (outcome.completed) {
      metrics_->completed.Add();
    } else {
      metrics_->failed.With(outcome.failure.empty() ? "error" : outcome.failure).Add();
    }
    metrics_->sessions.Add(-1);
    return outcome.completed;
  }

  // Runs `work` as a session on a thread of the pool (the session has
  // begun), and ends the session after it. False, with the reason logged,
  // when no thread could be started: the work is then dropped without
  // running and the session ended.
  bool Spawn(std::function<void()> work) {
    std::string error;
    const bool started = threads_->Run(
        [this, work = std::move(work)] {
          work();
          Ended();
        },
        &error);
    if (!started) {
      Log(Level::kError, "cannot start a session: " + error);
      Ended();
    }
    return started;
  }

  void Accept(int listener) {
    for (;;) {
      std::string peer;
      const int fd = net::Accept(listener, &peer);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors or memory: the caller waits in the backlog;
          // pause rather than spin on a listener that stays readable.
          Log(Level::kWarning,
              std::string("cannot take a call now: ") + velko::serial::ErrorText(errno));
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return;
      }
      // The slots may cut the call for another caller (its socket shut
      // down, which its session sees at once) until it hands in its slot;
      // the descriptor stays open until then.
      const std::string address = CallerAddress(peer);
      int64_t ticket = 0;
      const CallerSlots::Taken taken = slots_.Take(
          address, [fd] { ::shutdown(fd, SHUT_RDWR); }, &ticket);
      if (taken != CallerSlots::Taken::kYes) {
        ::close(fd);
        metrics_->refused.With(taken == CallerSlots::Taken::kAddressFull ? "address" : "sessions")
            .Add();
        refusals_.Refused(address, peer,
                          taken == CallerSlots::Taken::kAddressFull
                              ? "the most calls at once from one address (" +
                                    std::to_string(options_.maxPerAddress) + ") are running"
                              : "the most sessions at once (" +
                                    std::to_string(options_.maxSessions) + ") are running");
        continue;
      }
      ++active_;
      const bool started = Spawn([this, fd, peer, ticket] {
        {
          DescriptorStream stream(fd, fd, false);
          stream.SetErrorBox(&LogErrorBox);
          Session(stream, peer, ticket);
        }
        ::close(fd);
      });
      if (!started) {
        slots_.Release(ticket);
        ::close(fd);
      }
    }
  }

  void AnswerLine(const std::string& device);

  const ServiceOptions& options_;
  RegistrationStore* store_;
  mutable std::mutex runtimeLock_;
  std::shared_ptr<const RunTime> runtime_;
  ServiceMetrics* metrics_;
  ops::Notifier* notifier_;  // null without notifications
  ops::SystemdNotifier systemd_;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> lastTick_{0};  // the main loop's last round
  CallerSlots slots_;
  RefusalLog refusals_;
  std::atomic<int> active_{0};  // sessions running
  std::atomic<long> sessionNumber_{0};
  std::atomic<bool> linesStop_{false};    // no further calls
  std::atomic<bool> sessionStop_{false};  // cut the calls still running
  // Set by the single session of --stdio and turned into the exit status by Run.
  std::atomic<bool> stdioCompleted_{false};
  std::unique_ptr<SessionThreads> threads_;
  std::vector<std::thread> lines_;
  // End writes to [1]; Run polls and empties [0].
  int wake_[2] = {-1, -1};
};

// Reads the modem's output on `line` a byte at a time (what follows CONNECT
// belongs to the session) for up to `limit` hundredths of a second, until
// a result line of one of the `wanted` kinds is complete. Returns that
// kind; kNone when the time ran out or the line was cancelled (dropped, or
// the service stopping).
ResultKind AwaitResult(DescriptorStream& line, ResultLineReader& modem,
                       std::initializer_list<ResultKind> wanted, long limit) {
  TickTimer timer(line.GetClock());
  while (!line.Cancelled()) {
    unsigned char c = 0;
    if (line.ReadSome(&c, 1, 1) == 1 && modem.Feed(static_cast<char>(c))) {
      const ResultKind kind = ClassifyResultLine(modem.Line()).kind;
      for (ResultKind w : wanted) {
        if (kind == w) return kind;
      }
    }
    if (timer.ElapsedHundredths() > limit) break;
  }
  return ResultKind::kNone;
}

void WriteCommand(DescriptorStream& line, const std::string& command) {
  line.Write(command.data(), static_cast<long>(command.size()));
}

void Service::AnswerLine(const std::string& device) {
  bool reported = false;   // a failure of the device was logged
  bool announced = false;  // "answering calls" was logged since
  int64_t lastRefusal = -100000;
  while (!linesStop_) {
    DescriptorStream line(device);
    line.SetErrorBox(&LogErrorBox);
    if (line.Open() != 0) {
      if (!reported) {
        Log(Level::kWarning,
            "cannot open " + device + ": " + velko::serial::ErrorText(errno) + "; trying again");
      }
      reported = true;
      announced = false;
      Nap(5000, linesStop_);
      continue;
    }
    line.SetStopFlag(&linesStop_);
    ResultLineReader modem;
    WriteCommand(line, CommandLine("Z"));
    const bool reset = AwaitResult(line, modem, {ResultKind::kOk}, 300) == ResultKind::kOk;
    WriteCommand(line, CommandLine("E0V1S0=0"));
    if (!reset || AwaitResult(line, modem, {ResultKind::kOk}, 300) != ResultKind::kOk) {
      if (!linesStop_ && !reported)
        Log(Level::kWarning, "no modem answers on " + device + "; trying again");
      reported = true;
      announced = false;
      line.Close();
      Nap(5000, linesStop_);
      continue;
    }
    if (!announced) Log(Level::kInfo, "answering calls on " + device);
    announced = true;
    reported = false;
    // Rings on the modem as set up; one that brings no call leaves it in
    // command mode, waiting for the next.
    for (;;) {
      bool ring = false;
      int64_t ticket = 0;
      while (!linesStop_ && !line.Dropped()) {
        if (AwaitResult(line, modem, {ResultKind::kRing}, 100) != ResultKind::kRing) continue;
        if (TryBegin(&ticket)) {
          ring = true;
          break;
        }
        metrics_->refused.With("sessions").Add();
        if (ProcessClockMs() - lastRefusal > 10000) {
          Log(Level::kNotice, "refused a call on " + device + ": the most sessions at once (" +
                                  std::to_string(options_.maxSessions) + ") are running");
        }
        lastRefusal = ProcessClockMs();
      }
      if (!ring) {
        if (!linesStop_)
          Log(Level::kWarning,
              device + " stopped answering: " + line.DropReason() + "; opening it again");
        line.Close();
        break;
      }
      WriteCommand(line, CommandLine("A"));
      const ResultKind answer =
          AwaitResult(line, modem, {ResultKind::kConnect, ResultKind::kNoCarrier}, 3000);
      if (answer == ResultKind::kNoCarrier) {
        // No call came up, so there is none to hang up.
        Log(Level::kNotice,
            "session on " + device +
                ": NO CARRIER after ATA, the caller hung up or its modem never answered; waiting "
                "for the next ring");
        End(ticket);
        continue;
      }
      if (answer != ResultKind::kConnect) {
        Log(Level::kNotice, "session on " + device + ": no CONNECT after ATA");
      } else {
        // A line end left after CONNECT is cleared by the start of the exchange.
        Session(line, device, 0);
      }
      End(ticket);
      // Hang up: DTR drops while the device is closed.
      line.SetDtr(false);
      line.Close();
      Nap(1000, linesStop_);
      break;
    }
  }
}

std::string Service::Status() const {
  const std::shared_ptr<const RunTime> runtime = CurrentRunTime();
  return "taking calls; " + std::to_string(runtime->replies->Scripts().size()) +
         " reply scripts from " + runtime->scriptsFolder;
}

std::string Service::Health() const {
  if (stopping_) return "the service is stopping";
  const int64_t quiet = ProcessClockMs() - lastTick_;
  if (quiet > 5000)
    return "the service's main loop has not run for " + std::to_string(quiet / 1000) + " s";
  std::string why;
  if (!store_->CheckWritable(&why)) return "the store cannot take a registration: " + why;
  return {};
}

void Service::Reload() {
  systemd_.Reloading();
  Log(Level::kInfo, "reloading the reply scripts and the settings on SIGHUP");
  const std::shared_ptr<const RunTime> before = CurrentRunTime();
  auto refuse = [&](const std::string& why) {
    Log(Level::kError, "reload refused: " + why + "; the " +
                           std::to_string(before->replies->Scripts().size()) +
                           " reply scripts and the settings in use stay");
    metrics_->reloads.With("refused").Add();
    systemd_.Ready(Status());
  };
  const velko::settings::Settings settings = velko::settings::Settings::Load();
  if (!settings.Problems().empty()) {
    std::string problems;
    for (const std::string& p : settings.Problems()) problems += (problems.empty() ? "" : "; ") + p;
    refuse(problems + " (the settings file cannot be used whole)");
    return;
  }
  ServiceOptions next;
  bool help = false;
  std::string error, note, warning;
  if (!ParseOptions(options_.commandLine, settings, &next, &help, &error)) {
    refuse(error);
    return;
  }
  auto runtime = std::make_shared<RunTime>();
  ScriptError scriptError;
  if (!LoadReplies(next, runtime.get(), &note, &scriptError)) {
    refuse(scriptError.Text());
    return;
  }
  if (!LoadSettings(next, runtime.get(), &warning, &error)) {
    refuse(error);
    return;
  }
  // Everything read and good: from here on the new set answers the calls
  // that start; the running ones finish on theirs.
  if (!warning.empty()) Log(Level::kWarning, warning);
  for (const char* name : RestartOnlyChanges(options_, next)) {
    Log(Level::kWarning,
        std::string(name) + " changed: it takes effect when the service starts again");
  }
  {
    std::lock_guard<std::mutex> lock(runtimeLock_);
    runtime_ = runtime;
  }
  ops::SetLogFormat(runtime->logFormat);
  if (notifier_ && !runtime->webhook.url.empty()) notifier_->Configure(runtime->webhook);
  metrics_->reloads.With("done").Add();
  Log(Level::kNotice, "reloaded: " + note + "; --session-seconds " +
                          std::to_string(runtime->sessionSeconds) + ", --drain-seconds " +
                          std::to_string(runtime->drainSeconds) + ", --copies " +
                          CopiesWord(runtime->copies));
  systemd_.Ready(Status());
}

int Service::Run(int signals) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    Log(Level::kError, std::string("cannot start: ") + std::strerror(errno));
    return 1;
  }
  std::vector<int> listeners;
  auto closeAll = [&] {
    for (int fd : listeners) ::close(fd);
    listeners.clear();
  };
  if (!options_.stdio) {
    for (const std::string& where : options_.listen) {
      std::string address, error;
      const int fd = net::Listen(where, {.reusePort = options_.reusePort}, &address, &error);
      if (fd < 0) {
        Log(Level::kError, "not started: " + error);
        closeAll();
        return 1;
      }
      listeners.push_back(fd);
      Log(Level::kInfo, "listening on " + address);
    }
  }
  lastTick_ = ProcessClockMs();
  std::unique_ptr<ops::MetricsServer> metricsServer;
  if (!options_.metrics.empty()) {
    metricsServer =
        std::make_unique<ops::MetricsServer>(&metrics_->registry, [this] { return Health(); });
    std::string bound, error;
    if (!metricsServer->Listen(options_.metrics, &bound, &error)) {
      Log(Level::kError, "not started: " + error);
      closeAll();
      return 1;
    }
    metricsServer->Start();
    Log(Level::kInfo, "metrics on " + bound + " (/metrics, /healthz)");
  }
  if (!options_.stdio) {
    for (const std::string& device : options_.serial) {
      lines_.emplace_back([this, device] { AnswerLine(device); });
    }
  } else {
    int64_t ticket = 0;
    if (!TryBegin(&ticket)) return 1;
    const bool started = Spawn([this, ticket] {
      DescriptorStream call(STDIN_FILENO, STDOUT_FILENO, false);
      call.SetErrorBox(&LogErrorBox);
      stdioCompleted_ = Session(call, "standard input", 0);
      slots_.Release(ticket);
    });
    if (!started) {
      slots_.Release(ticket);
      return 1;
    }
  }
  systemd_.Ready(Status());

  // The watchdog hears from the main loop itself: a loop that hangs stops
  // the pings, and systemd restarts the service.
  const int64_t watchdogMs = systemd_.WatchdogPeriodMs();
  int64_t lastPing = ProcessClockMs();
  systemd_.Watchdog();
  auto ping = [&] {
    if (watchdogMs > 0 && ProcessClockMs() - lastPing >= watchdogMs) {
      systemd_.Watchdog();
      lastPing = ProcessClockMs();
    }
  };
  const int wait = watchdogMs > 0 && watchdogMs < 1000 ? static_cast<int>(watchdogMs) : 1000;
  bool stopping = false;
  while (!stopping) {
    std::vector<pollfd> fds;
    fds.push_back({signals, POLLIN, 0});
    fds.push_back({wake_[0], POLLIN, 0});
    for (int fd : listeners) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
    lastTick_ = ProcessClockMs();
    ping();
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signals, &info, sizeof info) > 0) {
        if (info.ssi_signo == SIGHUP) {
          Reload();
        } else {
          Log(Level::kNotice,
              std::string("stopping on ") + ::strsignal(static_cast<int>(info.ssi_signo)));
          stopping = true;
        }
      }
    }
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (options_.stdio && active_ == 0) break;
    for (std::size_t i = 2; i < fds.size() && !stopping; ++i) {
      if (fds[i].revents & POLLIN) Accept(fds[i].fd);
    }
    refusals_.Flush(false);
  }
  refusals_.Flush(true);
  stopping_ = true;

  // Take no further calls; let the running ones finish, for a while.
  closeAll();
  linesStop_ = true;
  const int drainSeconds = CurrentRunTime()->drainSeconds;
  systemd_.Stopping("stopping: " + std::to_string(active_.load()) + " sessions running");
  if (active_ > 0) {
    Log(Level::kInfo, "waiting up to " + std::to_string(drainSeconds) + " s for " +
                          std::to_string(active_.load()) + " running sessions");
  }
  const int64_t until = ProcessClockMs() + int64_t{drainSeconds} * 1000;
  while (active_ > 0 && ProcessClockMs() < until) {
    pollfd p{wake_[0], POLLIN, 0};
    ::poll(&p, 1, 100);
    ping();
    char drain[64];
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
  }
  if (active_ > 0) {
    Log(Level::kWarning, "cutting " + std::to_string(active_.load()) + " sessions still running");
    sessionStop_ = true;
  }
  for (std::thread& t : lines_) t.join();
  threads_.reset();
  if (metricsServer) metricsServer->Stop();
  ::close(wake_[0]);
  ::close(wake_[1]);
  if (options_.stdio) return stdioCompleted_ ? 0 : 1;
  Log(Level::kInfo, "stopped");
  return 0;
}

// A line about a mail: what came from it (a sender, a tag) is shown
// escaped, so no byte of a message can reach the terminal as itself.
void LogMail(const std::string& line) {
  Log(Level::kInfo, ShowBytes(line));
}

// The LMTP servers and Maildir watchers the options name, running beside
// the calls.
class MailWays {
 public:
  bool Start(const ServiceOptions& options, mail::MailIntake* intake) {
    for (const std::string& address : options.lmtp) {
      auto server = std::make_unique<mail::LmtpServer>(intake, &LogMail);
      std::string bound, error;
      if (!server->Listen(address, &bound, &error)) {
        Log(Level::kError, "not started: " + error);
        Stop();
        return false;
      }
      Log(Level::kInfo, "mail by LMTP on " + bound);
      server->Start();
      servers_.push_back(std::move(server));
    }
    for (const std::string& folder : options.maildir) {
      auto watcher = std::make_unique<mail::MaildirWatcher>(intake, &LogMail);
      std::string error;
      if (!watcher->Open(folder, &error)) {
        Log(Level::kError, "not started: " + error);
        Stop();
        return false;
      }
      Log(Level::kInfo, "mail from the Maildir " + folder);
      watcher->Start();
      watchers_.push_back(std::move(watcher));
    }
    return true;
  }
  // A message being handed over when the service stops is left to the
  // mail system, which hands it over again.
  void Stop() {
    for (auto& server : servers_) server->Stop();
    for (auto& watcher : watchers_) watcher->Stop();
    servers_.clear();
    watchers_.clear();
  }

 private:
  std::vector<std::unique_ptr<mail::LmtpServer>> servers_;
  std::vector<std::unique_ptr<mail::MaildirWatcher>> watchers_;
};

int TakeMboxOnce(const std::string& file, mail::MailIntake* intake) {
  mail::MboxCounts counts;
  std::string error;
  const bool read = mail::TakeMbox(file, intake, &LogMail, &counts, &error);
  if (!read) LogMail(error);
  Log(read && counts.notKept == 0 ? Level::kInfo : Level::kWarning,
      "mbox " + file + ": " + std::to_string(counts.messages) + " messages, " +
          std::to_string(counts.stored) + " stored, " + std::to_string(counts.alreadyStored) +
          " stored before, " + std::to_string(counts.keptAside) + " kept aside, " +
          std::to_string(counts.notKept) + " not kept");
  return read && counts.notKept == 0 ? 0 : 1;
}

}  // namespace

std::string HelpText() {
  return std::string(
             "Usage: velko-service [OPTION]...\n"
             "The registration service: answers the registration wizard's calls, stores\n"
             "every registration and replies with a script.\n"
             "\n"
             "  --listen HOST:PORT      take calls over TCP there (repeatable; [::1]:PORT\n"
             "                          for IPv6; port 0 picks a free one). Default ") +
         kDefaultListen +
         "\n"
         "                          when no --listen, --serial or --stdio is set\n"
         "  --serial DEVICE         answer calls on a modem at DEVICE (repeatable):\n"
         "                          waits for RING, answers with ATA, hangs up with DTR\n"
         "  --stdio                 take one call on standard input and output, then end\n"
         "  --store FILE|URL        the store of registrations: an SQLite file or\n"
         "                          sqlite:FILE (default $XDG_DATA_HOME/Ravencroft/\n"
         "                          registrations.sqlite), or a PostgreSQL database,\n"
         "                          postgresql://USER@HOST:PORT/DATABASE (a password\n"
         "                          goes in a passfile or the setting, never here)\n"
         "  --scripts DIR           the folder of *.reply scripts (default: the scripts\n"
         "                          installed in ../share/velko-service/scripts)\n"
         "  --max-sessions N        calls taken at once (default 1024); more are refused\n"
         "  --max-per-address N     calls taken at once from one caller address\n"
         "                          (default 64); more from it are refused. When every\n"
         "                          call is taken, a caller from an address with fewer\n"
         "                          calls takes the place of one that has sent no\n"
         "                          valid packet header yet from the address with the\n"
         "                          most. Behind a proxy that hides the callers'\n"
         "                          addresses, make it --max-sessions\n"
         "  --session-seconds N     the longest a call may last (default 120)\n"
         "  --drain-seconds N       on SIGTERM, how long running calls may go on (30)\n"
         "  --copies 1|2|auto|confirm\n"
         "                          copies of a packet before it is taken, since errors\n"
         "                          that cancel out pass the checksum: confirm (the\n"
         "                          default) asks again for what the rules cannot vouch\n"
         "                          for (the fields, an unknown product) until each\n"
         "                          byte of a valid copy came again, while the caller\n"
         "                          has writes to spare, and else keeps a valid copy\n"
         "                          marked unconfirmed; auto takes the first valid copy\n"
         "                          until the call shows damage, then two equal copies;\n"
         "                          1 always takes the first; 2 always two equal copies\n"
         "  --reuse-port            share each --listen port with other velko-service\n"
         "                          processes of this user; each call goes to one\n"
         "                          of them\n"
         "  --lmtp PATH|HOST:PORT   take registrations by mail that the mail system\n"
         "                          hands over by LMTP on a Unix socket at PATH (mode\n"
         "                          0660) or on a loopback port (repeatable)\n"
         "  --maildir DIR           take the registrations the mail system delivers\n"
         "                          into the Maildir DIR (new/ into cur/; refused ones\n"
         "                          into DIR/.Refused) (repeatable)\n"
         "  --mbox FILE             take the registrations of the mbox FILE once, then\n"
         "                          end (no calls are taken)\n"
         "  --duplicate-window-days N\n"
         "                          a registration of the same product, serial number\n"
         "                          and contact as one stored within N days is kept\n"
         "                          linked to it and not counted (default 30)\n"
         "  --metrics [HOST:]PORT   answer GET /metrics (Prometheus's text format) and\n"
         "                          /healthz over HTTP there; a port alone is on\n"
         "                          127.0.0.1 (default: off)\n"
         "  --notify-webhook URL    tell the maker of each new registration: a signed\n"
         "                          POST to URL (https://, or http:// to this\n"
         "                          machine) from a queue no call waits for\n"
         "  --notify-secret-file FILE\n"
         "                          the secret the notifications are signed with\n"
         "                          (HMAC-SHA256); needed with --notify-webhook\n"
         "  --log-format auto|journal|time\n"
         "                          journal: each log line starts with its level as\n"
         "                          <N> for systemd's journal; time: with the time and\n"
         "                          the level's word; auto (the default): journal when\n"
         "                          standard error is the journal's stream\n"
         "  --help                  show this text\n"
         "  --version               show the version\n"
         "\n"
         "Each option is also a setting of the deployment settings file: Service.Listen,\n"
         "Service.Serial (several separated by blanks or commas), Service.Stdio,\n"
         "Service.Store, Service.Scripts, Service.MaxSessions, Service.MaxPerAddress,\n"
         "Service.SessionSeconds, Service.DrainSeconds, Service.ReusePort,\n"
         "Service.Copies, Service.Lmtp, Service.Maildir, Service.DuplicateWindowDays,\n"
         "Service.Metrics, Service.NotifyWebhook, Service.NotifySecretFile,\n"
         "Service.LogFormat (all but --mbox). Without --listen, --serial, --stdio,\n"
         "--lmtp or --maildir the service listens on the default address. Log lines,\n"
         "one per call or mail, each with its level, go to standard error; a caller\n"
         "refused is logged once in ten seconds for its address, with a count of the\n"
         "others.\n"
         "\n"
         "Order of precedence: an option on the command line wins over its setting,\n"
         "and a setting in the settings file ($VELKO_SETTINGS, else\n"
         "$XDG_CONFIG_HOME/Ravencroft/velko.conf, else /etc/xdg/Ravencroft/velko.conf)\n"
         "wins over the built-in default. At start the log says where the scripts, the\n"
         "store and the listen addresses came from.\n"
         "\n"
         "SIGHUP reads the settings file and the reply scripts again and takes those\n"
         "that can change while the service runs: the scripts (Service.Scripts and the\n"
         "scripts in it), Service.SessionSeconds, Service.DrainSeconds, Service.Copies,\n"
         "Service.LogFormat, Service.NotifyWebhook's address and the secret of\n"
         "Service.NotifySecretFile. It takes all of them or, when a script or setting\n"
         "is in error, none: the log says why, and the ones in use stay. A running\n"
         "call finishes with the scripts and settings it started with. Every other\n"
         "setting takes effect at the next start. SIGTERM lets running calls finish.\n";
}

namespace {

// An option that takes a whole number, and its setting.
struct CountOption {
  const char* setting;
  const char* option;
  int lowest;
  int highest;
  int ServiceOptions::*slot;

  std::string Range() const {
    return "a whole number from " + std::to_string(lowest) +
           (highest < kNoHighest ? " to " + std::to_string(highest) : std::string());
  }
  bool Take(const std::string& text, ServiceOptions* o) const {
    int v = 0;
    if (!ParseCount(text, lowest, &v) || v > highest) return false;
    o->*slot = v;
    return true;
  }
};

constexpr CountOption kCountOptions[] = {
    {"Service.MaxSessions", "--max-sessions", 1, kNoHighest, &ServiceOptions::maxSessions},
    {"Service.MaxPerAddress", "--max-per-address", 1, kNoHighest, &ServiceOptions::maxPerAddress},
    {"Service.SessionSeconds", "--session-seconds", 1, kNoHighest, &ServiceOptions::sessionSeconds},
    {"Service.DrainSeconds", "--drain-seconds", 0, kNoHighest, &ServiceOptions::drainSeconds},
    {"Service.DuplicateWindowDays", "--duplicate-window-days", 0, 36500,
     &ServiceOptions::duplicateWindowDays}};

// Which of the options that replace or exclude others the command line gave.
struct GivenOnCommandLine {
  bool listen = false;
  bool serial = false;
  bool stdio = false;
  bool lmtp = false;
  bool maildir = false;
};

// The options as the settings give them.
bool ReadSettings(const velko::settings::Settings& settings, ServiceOptions* o,
                  std::string* error) {
  o->listen = SplitList(settings.Get("Service.Listen"));
  o->serial = SplitList(settings.Get("Service.Serial"));
  o->lmtp = SplitList(settings.Get("Service.Lmtp"));
  o->maildir = SplitList(settings.Get("Service.Maildir"));
  o->stdio = settings.GetBool("Service.Stdio", false);
  o->reusePort = settings.GetBool("Service.ReusePort", false);
  o->store = settings.Get("Service.Store");
  o->scripts = settings.Get("Service.Scripts");
  o->settingsFile = settings.Path();
  if (!o->listen.empty()) o->listenFrom = OptionOrigin::kSettings;
  if (!o->store.empty()) o->storeFrom = OptionOrigin::kSettings;
  if (!o->scripts.empty()) o->scriptsFrom = OptionOrigin::kSettings;
  if (!o->lmtp.empty()) o->lmtpFrom = OptionOrigin::kSettings;
  if (!o->maildir.empty()) o->maildirFrom = OptionOrigin::kSettings;
  for (const CountOption& c : kCountOptions) {
    if (auto v = settings.Find(c.setting); v && !c.Take(*v, o)) {
      *error = std::string("the setting ") + c.setting + " must be " + c.Range();
      return false;
    }
  }
  if (auto v = settings.Find("Service.Copies"); v && !ParseCopies(*v, &o->copies)) {
    *error = "the setting Service.Copies must be 1, 2, auto or confirm";
    return false;
  }
  if (auto v = settings.Find("Service.LogFormat"); v && !ops::ParseLogFormat(*v, &o->logFormat)) {
    *error = "the setting Service.LogFormat must be auto, journal or time";
    return false;
  }
  std::string host, why;
  int port = 0;
  o->metrics = settings.Get("Service.Metrics");
  if (!o->metrics.empty() && !ops::ParseMetricsAddress(o->metrics, &host, &port)) {
    *error = "the setting Service.Metrics must be PORT or HOST:PORT";
    return false;
  }
  o->notifyWebhook = settings.Get("Service.NotifyWebhook");
  if (!o->notifyWebhook.empty() && !ops::CheckWebhookUrl(o->notifyWebhook, &why)) {
    *error = "the setting Service.NotifyWebhook: " + why;
    return false;
  }
  o->notifySecretFile = settings.Get("Service.NotifySecretFile");
  return true;
}

[[noreturn]] void Fail(std::string message) {
  throw CLI::ValidationError(std::move(message));
}

// The first --listen (or --serial) on the command line replaces the
// settings' list; later ones add to it.
void AddTo(std::vector<std::string>& list, bool& given, const std::string& value) {
  if (!given) list.clear();
  given = true;
  list.push_back(value);
}

// The command line over the settings. Each option takes effect where it
// stands, and none after a word that is no option, so the first fault on
// the line is the one reported.
class CommandLine {
 public:
  explicit CommandLine(ServiceOptions* o);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // False with the message of the first fault; *help is set when --help
  // came before any, *version when --version did.
  bool Read(const std::vector<std::string>& args, bool* help, bool* version, std::string* error);
  const GivenOnCommandLine& Given() const { return given_; }

 private:
  void AddValueOption(const char* name, std::function<void(const std::string&)> take);
  void AddFlag(const char* name, std::function<void()> take);
  bool AfterUnknownWord() const { return !app_.remaining().empty(); }  // "--" included

  CLI::App app_;
  ServiceOptions* o_;
  GivenOnCommandLine given_;
};

CommandLine::CommandLine(ServiceOptions* o) : o_(o) {
  app_.set_help_flag();  // --help is one of ours below: HelpText is the help
  app_.allow_extras();   // the first word that is no option is named in our words
  AddFlag("--help", [] { throw CLI::CallForHelp(); });
  AddFlag("--version", [] { throw CLI::CallForVersion(); });
  AddValueOption("--listen", [this](const std::string& v) {
    AddTo(o_->listen, given_.listen, v);
    o_->listenFrom = OptionOrigin::kCommandLine;
  });
  AddValueOption("--serial", [this](const std::string& v) { AddTo(o_->serial, given_.serial, v); });
  AddFlag("--stdio", [this] { o_->stdio = given_.stdio = true; });
  AddValueOption("--lmtp", [this](const std::string& v) {
    AddTo(o_->lmtp, given_.lmtp, v);
    o_->lmtpFrom = OptionOrigin::kCommandLine;
  });
  AddValueOption("--maildir", [this](const std::string& v) {
    AddTo(o_->maildir, given_.maildir, v);
    o_->maildirFrom = OptionOrigin::kCommandLine;
  });
  AddValueOption("--mbox", [this](const std::string& v) {
    if (v.empty()) Fail("--mbox needs the mbox file");
    o_->mbox = v;
  });
  AddFlag("--reuse-port", [this] { o_->reusePort = true; });
  AddValueOption("--store", [this](const std::string& v) {
    if (v.empty())
      Fail("--store needs the store's address (without --store the default store is used)");
    // Every user of the machine can read a command line.
    if (StoreAddressHasPassword(v)) Fail(kPasswordOnCommandLine);
    o_->store = v;
    o_->storeFrom = OptionOrigin::kCommandLine;
  });
  AddValueOption("--scripts", [this](const std::string& v) {
    o_->scripts = v;
    o_->scriptsFrom = OptionOrigin::kCommandLine;
  });
  AddValueOption("--copies", [this](const std::string& v) {
    if (!ParseCopies(v, &o_->copies)) Fail("--copies needs 1, 2, auto or confirm");
  });
  AddValueOption("--metrics", [this](const std::string& v) {
    std::string host;
    int port = 0;
    if (!v.empty() && !ops::ParseMetricsAddress(v, &host, &port))
      Fail("--metrics needs PORT or HOST:PORT");
    o_->metrics = v;
  });
  AddValueOption("--notify-webhook", [this](const std::string& v) {
    std::string why;
    if (!v.empty() && !ops::CheckWebhookUrl(v, &why)) Fail("--notify-webhook: " + why);
    o_->notifyWebhook = v;
  });
  AddValueOption("--notify-secret-file",
                 [this](const std::string& v) { o_->notifySecretFile = v; });
  AddValueOption("--log-format", [this](const std::string& v) {
    if (!ops::ParseLogFormat(v, &o_->logFormat)) Fail("--log-format needs auto, journal or time");
  });
  for (const CountOption& c : kCountOptions) {
    AddValueOption(c.option, [this, &c](const std::string& v) {
      if (!c.Take(v, o_)) Fail(std::string(c.option) + " needs " + c.Range());
    });
  }
}

void CommandLine::AddValueOption(const char* name, std::function<void(const std::string&)> take) {
  auto inTurn = [this, take](const std::string& v) {
    if (!AfterUnknownWord()) take(v);
  };
  app_.add_option_function<std::string>(name, inTurn)->trigger_on_parse();
}

void CommandLine::AddFlag(const char* name, std::function<void()> take) {
  auto inTurn = [this, take] {
    if (!AfterUnknownWord()) take();
  };
  app_.add_flag_callback(name, inTurn)->trigger_on_parse();
}

bool CommandLine::Read(const std::vector<std::string>& args, bool* help, bool* version,
                       std::string* error) {
  std::string fault;
  try {
    std::vector<std::string> lastFirst(args.rbegin(), args.rend());  // as CLI11 takes them
    app_.parse(lastFirst);
  } catch (const CLI::CallForHelp&) {
    *help = true;
    return true;
  } catch (const CLI::CallForVersion&) {
    *version = true;
    return true;
  } catch (const CLI::ArgumentMismatch&) {
    // Only the line's last word can run out of values.
    fault = args.back() + " needs a value";
  } catch (const CLI::ParseError& e) {
    fault = e.what();
  }
  if (AfterUnknownWord()) {
    *error = "unknown option " + app_.remaining().front() + " (see --help)";
    return false;
  }
  if (!fault.empty()) {
    *error = fault;
    return false;
  }
  return true;
}

// --stdio takes the one call and nothing else; without any way in, the
// default address.
bool ChooseWaysIn(const GivenOnCommandLine& given, ServiceOptions* o, std::string* error) {
  if (!o->mbox.empty()) {
    // The file alone: no call and no other mail comes in meanwhile.
    if (given.stdio || given.listen || given.serial || given.lmtp || given.maildir) {
      *error =
          "--mbox reads its file and ends, with no --listen, --serial, --stdio, --lmtp or "
          "--maildir";
      return false;
    }
    o->stdio = false;
    o->listen.clear();
    o->serial.clear();
    o->lmtp.clear();
    o->maildir.clear();
  } else if (o->stdio) {
    if (given.stdio && (given.listen || given.serial)) {
      *error = "--stdio takes one call and no --listen or --serial";
      return false;
    }
    if (given.stdio && (given.lmtp || given.maildir)) {
      *error = "--stdio takes one call and no mail (--lmtp, --maildir)";
      return false;
    }
    o->listen.clear();
    o->serial.clear();
    o->lmtp.clear();
    o->maildir.clear();
  } else if (o->listen.empty() && o->serial.empty() && o->lmtp.empty() && o->maildir.empty()) {
    o->listen.push_back(kDefaultListen);
    o->listenFrom = OptionOrigin::kDefault;
  }
  return true;
}

// "the command line (--scripts)", "the settings file F (Service.Scripts)",
// "the built-in default".
std::string OriginText(OptionOrigin origin, const char* option, const char* setting,
                       const std::string& settingsFile) {
  switch (origin) {
    case OptionOrigin::kCommandLine:
      return std::string("the command line (") + option + ")";
    case OptionOrigin::kSettings:
      return (settingsFile.empty() ? std::string("the settings")
                                   : "the settings file " + settingsFile) +
             " (" + setting + ")";
    case OptionOrigin::kDefault:
      break;
  }
  return "the built-in default";
}

}  // namespace

std::vector<std::string> OriginLines(const ServiceOptions& o) {
  auto from = [&o](const std::string& value, OptionOrigin origin, const char* option,
                   const char* setting) {
    return OriginText(value.empty() ? OptionOrigin::kDefault : origin, option, setting,
                      o.settingsFile);
  };
  std::vector<std::string> lines = {
      "scripts from " + from(o.scripts, o.scriptsFrom, "--scripts", "Service.Scripts"),
      "store from " + from(o.store, o.storeFrom, "--store", "Service.Store")};
  const bool mailOnly = o.serial.empty() && !o.stdio && (!o.lmtp.empty() || !o.maildir.empty());
  if (!o.mbox.empty()) {
    lines.push_back("listen on nothing: an mbox file is read once");
  } else if (o.listen.empty() && mailOnly) {
    lines.push_back("listen on nothing: registrations come by mail");
  } else if (o.listen.empty()) {
    lines.push_back("listen on nothing: calls come on the serial devices or standard input");
  } else {
    std::string addresses;
    for (const std::string& a : o.listen) addresses += (addresses.empty() ? "" : " ") + a;
    lines.push_back("listen from " +
                    (o.listenFrom == OptionOrigin::kDefault
                         ? "the built-in default (" + addresses + ")"
                         : from(addresses, o.listenFrom, "--listen", "Service.Listen")));
  }
  // The mail's ways in have no default: a line only for those given.
  if (!o.lmtp.empty())
    lines.push_back("lmtp from " +
                    OriginText(o.lmtpFrom, "--lmtp", "Service.Lmtp", o.settingsFile));
  if (!o.maildir.empty())
    lines.push_back("maildir from " +
                    OriginText(o.maildirFrom, "--maildir", "Service.Maildir", o.settingsFile));
  return lines;
}

bool ParseOptions(const std::vector<std::string>& args, const velko::settings::Settings& settings,
                  ServiceOptions* out, bool* help, std::string* error, bool* version) {
  ServiceOptions o;
  *help = false;
  bool versionAsked = false;
  if (!ReadSettings(settings, &o, error)) return false;
  CommandLine commandLine(&o);
  if (!commandLine.Read(args, help, &versionAsked, error)) return false;
  if (versionAsked) {
    if (version) {
      *version = true;
    } else {
      *help = true;
    }
  }
  if (*help || versionAsked) return true;
  if (!ChooseWaysIn(commandLine.Given(), &o, error)) return false;
  if (!o.notifyWebhook.empty() && o.notifySecretFile.empty()) {
    *error =
        "the notifications (--notify-webhook, Service.NotifyWebhook) need the secret they are "
        "signed with (--notify-secret-file FILE, Service.NotifySecretFile)";
    return false;
  }
  o.commandLine = args;
  *out = std::move(o);
  return true;
}

std::string InstalledScriptsFolder() {
  std::string program = velko::shell::ProgramPath();
  // A program at /usr/bin/velko-service gives /usr/bin/../share/velko-service/scripts, so the
  // installed tree can be moved as a whole. A path without a slash counts from the current folder.
  const std::size_t slash = program.rfind('/');
  const std::string bin = slash == std::string::npos ? "." : program.substr(0, slash);
  return bin + "/../share/velko-service/scripts";
}

int RunService(const ServiceOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);
  // Every call holds a descriptor: take all the open files the system
  // allows this process (the soft limit is often far below the hard one).
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
      ::getrlimit(RLIMIT_NOFILE, &files);
    }
    const rlim_t needed = static_cast<rlim_t>(options.maxSessions) + 64;
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < needed) {
      Log(Level::kWarning, "at most " + std::to_string(files.rlim_cur) +
                               " open files: fewer calls than " +
                               std::to_string(options.maxSessions) + " at once will be taken");
    }
  }
  // The signals are taken by the main loop alone, through a descriptor:
  // SIGTERM and SIGINT stop the service, SIGHUP reloads.
  sigset_t signalSet;
  sigemptyset(&signalSet);
  sigaddset(&signalSet, SIGTERM);
  sigaddset(&signalSet, SIGINT);
  sigaddset(&signalSet, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &signalSet, nullptr);
  const int signals = ::signalfd(-1, &signalSet, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) {
    Log(Level::kError, std::string("cannot start: ") + std::strerror(errno));
    return 1;
  }

  for (const std::string& line : OriginLines(options)) Log(Level::kInfo, line);
  auto runtime = std::make_shared<RunTime>();
  std::string note, warning, error;
  ScriptError scriptError;
  if (!LoadReplies(options, runtime.get(), &note, &scriptError)) {
    Log(Level::kError, scriptError.Text());
    Log(Level::kError, "not started: a reply script was refused");
    ::close(signals);
    return 1;
  }
  Log(Level::kInfo, note);
  if (!LoadSettings(options, runtime.get(), &warning, &error)) {
    Log(Level::kError, "not started: " + error);
    ::close(signals);
    return 1;
  }
  if (!warning.empty()) Log(Level::kWarning, warning);

  const std::string address = options.store.empty() ? DefaultStoreAddress() : options.store;
  if (address.empty()) {
    Log(Level::kError, std::string("not started: ") + kNoDefaultStore);
    ::close(signals);
    return 1;
  }
  // The default store's folder is the service's own to make (mode 0700); a
  // store named by the deployment lives where it says, in a folder it made.
  if (options.store.empty()) velko::shell::MakeFolders(address.substr(0, address.rfind('/')));
  std::unique_ptr<RegistrationStore> opened = OpenStore(address, StoreOpen::kCreate, &error);
  if (!opened) {
    Log(Level::kError, "not started: " + error);
    ::close(signals);
    return 1;
  }
  Log(Level::kInfo, "registrations kept in " + opened->Describe());
  opened->SetDuplicateWindowDays(options.duplicateWindowDays);

  ServiceMetrics metrics;
  // The maker hears of each new registration from a queue of its own: a
  // call never waits for it.
  std::unique_ptr<ops::Notifier> notifier;
  if (!runtime->webhook.url.empty()) {
    notifier = std::make_unique<ops::Notifier>(
        runtime->webhook, ops::Notifier::Limits{}, &Log,
        [&metrics](const char* result) { metrics.notifications.With(result).Add(); });
    notifier->Start();
    const std::string& url = runtime->webhook.url;
    Log(Level::kInfo,
        "each new registration notified to " + url.substr(0, url.find_first_of("?#")));
  }
  ops::Notifier* notify = notifier.get();
  MeteredStore store(std::move(opened), &metrics,
                     [notify](const Registration& r, int64_t id, const Added& added) {
                       if (notify)
                         notify->Notify({std::to_string(id), NotificationBody(r, id, added)});
                     });

  int status = 0;
  mail::MailIntake intake(&store);
  if (!options.mbox.empty()) {
    status = TakeMboxOnce(options.mbox, &intake);
  } else {
    MailWays mail;
    if (!mail.Start(options, &intake)) {
      status = 1;
    } else {
      Service service(options, &store, runtime, &metrics, notify);
      status = service.Run(signals);
      mail.Stop();
    }
  }
  // What is still waiting gets a last try.
  if (notifier) notifier->Stop(5000);
  ::close(signals);
  return status;
}

}  // namespace velko::service
