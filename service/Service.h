// velko-service: takes registration calls and keeps what they bring.
//
// Calls come in on TCP (each --listen address; the loopback address when
// nothing else is set), on serial devices (each --serial device, a real
// tty or the pseudo-terminal of a modem emulator: the service waits for
// RING, answers with ATA, and hangs up by dropping DTR, that is closing
// the device for a moment) and, with --stdio, as one call on standard
// input and output (for a modem emulator's --bridge-exec or a
// super-server that hands over a connection).
//
// Threads: the main thread accepts connections and watches the signals;
// each call runs as its own session on a thread of its own, and each
// serial device has one thread that answers its calls one after another.
// A session's waits are its own stream's (nothing process-wide is set),
// so sessions never hold each other up; the store serialises its writes.
// Limits: at most MaxSessions calls at once (a further TCP caller is
// disconnected at once, a further ring is not answered, both logged), of
// them at most MaxPerAddress from one caller address; with every slot
// taken, a TCP caller from an address holding fewer calls takes the slot
// of a caller that has sent no valid packet header yet from the address
// holding the most (see CallerSlots). A caller whose first valid header
// has not come within the wizard's whole wait for the start signal is
// cut, and a session lasts at most SessionSeconds before its line is cut.
// Refusals are logged once per address in ten seconds, with a count of
// the others.
// SIGTERM (or SIGINT) stops taking calls, lets running sessions finish
// for up to DrainSeconds, cuts the rest and exits 0. SIGHUP reads the
// settings file and the reply scripts again and takes the run-time ones
// (the scripts, SessionSeconds, DrainSeconds, Copies, LogFormat, the
// webhook's address and secret) all together or, when one is in error,
// none (the log says why); a running call finishes on the ones it started
// with.
//
// Logging (service/ops/Log.h): standard error only (standard output may be
// the call), each line with its level: a few lines on start and stop, and
// one line per session with its number, start time, peer, outcome,
// duration and bytes each way.
//
// Operating it: under systemd (Type=notify) it says READY=1 once it takes
// calls, and pings the watchdog from its main loop; --metrics answers
// /metrics and /healthz on a port of its own (ServiceMetrics.h lists the
// figures); --notify-webhook sends the maker a signed notification of each
// new registration, from a queue no call waits for (ops/Webhook.h).
//
// Every option is also a setting of the deployment settings file:
//   Service.Listen          --listen HOST:PORT     (several: blanks or commas)
//   Service.Serial          --serial DEVICE        (several: blanks or commas)
//   Service.Stdio           --stdio                (1 or 0)
//   Service.Store           --store FILE|URL
//   Service.Scripts         --scripts DIR
//   Service.MaxSessions     --max-sessions N       (1024)
//   Service.MaxPerAddress   --max-per-address N    (64)
//   Service.SessionSeconds  --session-seconds N    (120)
//   Service.DrainSeconds    --drain-seconds N      (30)
//   Service.Copies          --copies 1|2|auto|confirm
//                                                  (confirm: what the rules
//                                                   cannot vouch for on two
//                                                   equal copies while the
//                                                   caller has writes to spare,
//                                                   else kept unconfirmed; auto:
//                                                   each packet on its first
//                                                   valid copy until the call
//                                                   shows damage, then on two;
//                                                   1: on the first always; 2:
//                                                   on two always)
//   Service.ReusePort       --reuse-port           (1 or 0)
//   Service.Lmtp            --lmtp PATH|HOST:PORT  (mail handed over by LMTP on a
//                                                   Unix socket or a loopback
//                                                   port; several: blanks or
//                                                   commas)
//   Service.Maildir         --maildir DIR          (a Maildir watched for mail;
//                                                   several as above)
//   Service.DuplicateWindowDays --duplicate-window-days N (30: a registration
//                                                   equal to one stored within
//                                                   N days is linked to it, not
//                                                   counted)
//   Service.Metrics         --metrics [HOST:]PORT  (off; a port alone is on
//                                                   127.0.0.1)
//   Service.NotifyWebhook   --notify-webhook URL   (off; https://, or http://
//                                                   to this machine)
//   Service.NotifySecretFile --notify-secret-file FILE (the webhook's key)
//   Service.LogFormat       --log-format auto|journal|time
// --mbox FILE (no setting) takes the registrations of an mbox file once and
// ends, taking no calls.
// One order of precedence: an option given on the command line replaces
// its setting, a setting the file gives replaces the built-in default. An
// option's value may also follow it after '=' (--listen=HOST:PORT). At
// start the log says where the scripts, the store and the listen addresses
// came from (OriginLines).
#pragma once

#include <string>
#include <vector>

#include "modem/PacketExchanger.h"
#include "platform/settings/Settings.h"
#include "service/ops/Log.h"
#include "service/store/RegistrationStore.h"

namespace velko::service {

inline constexpr const char* kDefaultListen = "127.0.0.1:7301";

// Where an option's value came from.
enum class OptionOrigin { kDefault, kSettings, kCommandLine };

struct ServiceOptions {
  std::vector<std::string> listen;
  std::vector<std::string> serial;
  bool stdio = false;
  std::string store;    // empty: the default store
  std::string scripts;  // empty: the scripts installed beside the program
  // Enough that a crowd of callers who never speak (each held up to the
  // exchange's own time-outs, about 72 s) leaves room for real ones; a
  // session costs a thread of 256 KB of stack and two descriptors.
  int maxSessions = 1024;
  // Calls at once from one address: well above what one site, a modem
  // bank's gateway or a network's shared address carries, and small
  // enough that a few addresses leave most slots to the others. Behind a
  // proxy that hides the callers' addresses, as many as maxSessions.
  int maxPerAddress = 64;
  int sessionSeconds = 120;
  int drainSeconds = 30;
  modem::PacketExchanger::Copies copies = modem::PacketExchanger::Copies::kConfirm;
  // Several services on one machine share each --listen port; the system
  // hands each new call to one of them.
  bool reusePort = false;
  // The ways mail comes in (service/mail): LMTP addresses, Maildirs, and
  // an mbox file read once instead of taking calls.
  std::vector<std::string> lmtp;
  std::vector<std::string> maildir;
  std::string mbox;
  int duplicateWindowDays = kDefaultDuplicateWindowDays;
  std::string metrics;           // empty: no metrics endpoint
  std::string notifyWebhook;     // empty: no notifications
  std::string notifySecretFile;  // the webhook's signing key
  ops::LogFormat logFormat = ops::LogFormat::kAuto;
  // The words given after the program's name, read again over the settings
  // on SIGHUP.
  std::vector<std::string> commandLine;

  OptionOrigin scriptsFrom = OptionOrigin::kDefault;
  OptionOrigin storeFrom = OptionOrigin::kDefault;
  OptionOrigin listenFrom = OptionOrigin::kDefault;
  OptionOrigin lmtpFrom = OptionOrigin::kDefault;
  OptionOrigin maildirFrom = OptionOrigin::kDefault;
  std::string settingsFile;  // the file the settings were read from; "" for none
};

// The --help text.
std::string HelpText();

// Reads the settings, then the command line over them (with CLI11). False
// with a message for the first bad option or value; *help is set when
// --help came before any, *version when --version did (*help without
// `version`). *out is left as it was when either is set.
bool ParseOptions(const std::vector<std::string>& args, const velko::settings::Settings& settings,
                  ServiceOptions* out, bool* help, std::string* error, bool* version = nullptr);

// Where the scripts, the store and the listen addresses of `options` came
// from, a line each, for the start-up log, and the mail's ways in when
// there are any:
//   "scripts from the command line (--scripts)"
//   "store from the settings file /etc/xdg/Ravencroft/velko.conf (Service.Store)"
//   "listen from the built-in default (127.0.0.1:7301)"
//   "lmtp from the command line (--lmtp)"
// An empty value counts as the default, whoever gave it.
std::vector<std::string> OriginLines(const ServiceOptions& options);

// The reply scripts installed with the program:
// <program folder>/../share/velko-service/scripts.
std::string InstalledScriptsFolder();

// Runs the service until it is told to stop (or, with --stdio, until its
// one call ends; with --mbox, until the file is read). Returns the exit
// status: 0 after a stop (with --stdio: 0 when the call completed, 1 when
// it did not; with --mbox: 0 when every message was stored or kept aside,
// 1 when the store could not take one or the file could not be read), 1
// when it could not start.
int RunService(const ServiceOptions& options);

}  // namespace velko::service
