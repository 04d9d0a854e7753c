// bench_session: the modem registration against the line's limit.
//
// Runs complete registrations as a buyer makes them: the wizard's sheet
// (offscreen), its contact page filled, Finish on the method page with the
// modem checked, so that the sheet's SendByModem runs the real session
// through the real telephony provider on the modem emulator's
// pseudo-terminal (modem-emulator --line-baud N, the call carried to the
// real velko-service on the loopback address), or over a TCP route (the
// provider's Telephony.Route.<number>, through a relay that paces the
// call at the same speed, PacedRoute.h). For each status spacing, each
// way to the service and each speed it prints the wall time of a
// registration and its three phases, the least time the exchange's rules
// and the line allow (see SessionTimeline.h), their ratio, and the
// wizard's processor time as a share of the wall time, with the goals
// beside them; at the end all the ratios in one table. Then, over the
// same paced line, the same bytes moved by Debian's lrzsz (sz to rz,
// ZMODEM, both files in one batch), as the reference a user would reach
// for.
//
// Every figure is checked for correctness first: each registration must be
// stored by the service whole and completed, byte for byte the fields the
// sheet sent, the reply must have acted on the page, and the bytes the
// wizard counted must be those the service counted; lrzsz must deliver
// the files intact. A run that fails a check is reported and the program
// exits with 1. No figure is ever checked against its goal.
//
// Its options are listed by --help (kHelp below). By default it runs the
// shipped wizard's status spacing (each text held 17 tenths, for the
// reader) and then a spacing of 0, as the session tests use: the first is
// what a buyer meets, the second shows the line and the exchange alone.
//
// It runs in a private home and XDG tree of its own, removed at the end;
// lrzsz (Debian's package of that name) must be installed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/PacedRoute.h"
#include "bench/SessionTimeline.h"
#include "channels/ModemChannel.h"
#include "formats/FieldRecord.h"
#include "platform/process/Process.h"
#include "platform/settings/Settings.h"
#include "platform/ui/Ui.h"
#include "platform/ui/Window.h"
#include "platform/ui/Wizard.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/ServiceSupport.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/PageTemplates.h"
#include "wizard/ProductPropertySheet.h"
#include "wizard/RegPropPage.h"

using namespace velko::channels;

using namespace velko::wizard;

using namespace velko::formats;

namespace {

using velko::bench::LineSetup;
using velko::bench::SessionFigures;
using velko::bench::SessionTap;

constexpr double kGoalRatio = 1.05;
constexpr double kGoalProcessor = 0.02;
constexpr char kSz[] = "/usr/bin/sz";
constexpr char kRz[] = "/usr/bin/rz";

// The status spacing the wizard ships with.
const int kShippedSpacing = ModemChannel::Options{}.statusSpacing;

// The ways a call reaches the service.
enum class Route { kEmulator, kTcp };

const char* RouteName(Route route) {
  return route == Route::kEmulator ? "the emulator's pty" : "a TCP route";
}

struct Options {
  int runs = 3;
  std::vector<long> bauds;
  int64_t guardMs = 1000;
  int64_t answerMs = 200;
  std::vector<int> spacings;
  std::vector<Route> routes;
  bool quick = false;
  bool keep = false;
};

const char kHelp[] =
    "Usage: bench_session [OPTION]...\n"
    "Complete modem registrations (the wizard's sheet, the telephony provider,\n"
    "modem-emulator --line-baud N, velko-service) against the least time the\n"
    "exchange's rules and the line allow, beside lrzsz over the same line.\n"
    "\n"
    "  --runs N            registrations at each speed (default 3)\n"
    "  --baud N            a speed to run at (repeatable; default 2400 and 9600)\n"
    "  --guard-ms MS       the escape guard time of provider and modem (1000)\n"
    "  --answer-ms MS      the emulator's time from dial to CONNECT (200)\n"
    "  --status-spacing T  a status line's spacing to run, tenths of a second\n"
    "                      (repeatable; default the shipped 17, then 0)\n"
    "  --route pty|tcp     a way to the service (repeatable; default both): the\n"
    "                      emulator's pseudo-terminal, or a TCP route paced at\n"
    "                      the same speed\n"
    "  --keep              keep the run's folder (logs, files) and print its path\n"
    "  --quick             one registration of each spacing and route at 9600\n"
    "                      baud, guard time 150 ms, and its bytes by lrzsz: a\n"
    "                      check that the benchmark works\n"
    "  --help              show this text\n";

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "bench_session: %s (see --help)\n", why);
  std::exit(2);
}

long Bounded(const char* text, long low, long high, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno == ERANGE || n < low || n > high) {
    const std::string why = std::string(what) + " needs a number from " + std::to_string(low) +
                            " to " + std::to_string(high);
    Usage(why.c_str());
  }
  return n;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage((a + " needs a value").c_str());
      return argv[++i];
    };
    if (a == "--runs") {
      o.runs = static_cast<int>(Bounded(value(), 1, 100, "--runs"));
    } else if (a == "--baud") {
      o.bauds.push_back(Bounded(value(), 300, 115200, "--baud"));
    } else if (a == "--guard-ms") {
      o.guardMs = Bounded(value(), 20, 5100, "--guard-ms");
    } else if (a == "--answer-ms") {
      o.answerMs = Bounded(value(), 0, 60000, "--answer-ms");
    } else if (a == "--status-spacing") {
      o.spacings.push_back(static_cast<int>(Bounded(value(), 0, 100, "--status-spacing")));
    } else if (a == "--route") {
      const std::string route = value();
      if (route != "pty" && route != "tcp") Usage("--route is pty or tcp");
      o.routes.push_back(route == "pty" ? Route::kEmulator : Route::kTcp);
    } else if (a == "--quick") {
      o.quick = true;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--help") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else {
      Usage(("unknown option " + a).c_str());
    }
  }
  if (o.quick) {
    o.runs = 1;
    if (o.bauds.empty()) o.bauds = {9600};
    o.guardMs = std::min<int64_t>(o.guardMs, 150);
  }
  if (o.bauds.empty()) o.bauds = {2400, 9600};
  if (o.spacings.empty()) o.spacings = {kShippedSpacing, 0};
  if (o.routes.empty()) o.routes = {Route::kEmulator, Route::kTcp};
  return o;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A private home and XDG tree for the whole run, removed at the end.
class PrivateTree {
 public:
  PrivateTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/velko-session-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("bench_session: temporary folder");
      std::exit(1);
    }
    root_ = pattern;
    for (const char* dir : {"home", "config", "data", "cache", "run", "tmp", "files"})
      std::filesystem::create_directories(root_ + "/" + dir);
    ::chmod((root_ + "/run").c_str(), 0700);
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    ::setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    ::unsetenv("VELKO_SETTINGS");
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  ~PrivateTree() {
    if (keep) {
      std::printf("the run's folder is kept: %s\n", root_.c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  bool keep = false;
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

// Starts `args` (args[0] the program) with standard error, and standard
// output, to `log` (or /dev/null); standard input and output on `io`
// instead when given; in the folder `cwd` when given.
bool StartLogged(velko::process::Child& child, const std::vector<std::string>& args,
                 const std::string& log, int io = -1, const std::string& cwd = {}) {
  namespace proc = velko::process;
  proc::Command command;
  command.argv = args;
  command.folder = cwd;
  const int logFd =
      log.empty() ? -1 : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  command.err = logFd >= 0 ? proc::Io::kFd : proc::Io::kNull;
  command.errFd = logFd;
  if (io >= 0) {
    command.in = command.out = proc::Io::kFd;
    command.inFd = command.outFd = io;
  } else {
    command.out = command.err;
    command.outFd = logFd;
  }
  std::string error;
  const bool started = child.Start(command, &error);
  if (logFd >= 0) ::close(logFd);
  return started;
}

// velko-service on 127.0.0.1 (tests/support's launcher); its log is kept
// in the run's folder when it goes.
class Service {
 public:
  Service(const std::string& root)
      : log_(root + "/service.log"),
        store_(root + "/data/reg.sqlite"),
        service_({"--listen", "127.0.0.1:0", "--store", store_, "--scripts", VELKO_SCRIPTS}),
        port_(service_.Port()) {}
  ~Service() { std::ofstream(log_) << service_.Log(); }
  int Port() const { return port_; }
  const std::string& Store() const { return store_; }
  std::string Log() const { return service_.Log(); }
  // Waits up to `ms` for `count` completed sessions in the log.
  bool WaitForCompleted(int count, int ms) const {
    for (int waited = 0; waited <= ms; waited += 20) {
      const std::string log = Log();
      int n = 0;
      for (size_t at = 0; (at = log.find(": completed, registration", at)) != std::string::npos;
           ++at)
        ++n;
      if (n >= count) return true;
      Sleep(20);
    }
    return false;
  }
  // The bytes in and out the log gives for session `number`.
  bool Counts(int number, long long* in, long long* out) const {
    const std::string log = Log();
    const std::string key = "session " + std::to_string(number) + " from ";
    const size_t at = log.find(key);
    if (at == std::string::npos) return false;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    const size_t s = line.rfind(" s, ");
    return s != std::string::npos &&
           std::sscanf(line.c_str() + s, " s, %lld bytes in, %lld bytes out", in, out) == 2;
  }

 private:
  std::string log_, store_;
  velko::test::ServiceProcess service_;
  int port_ = 0;
};

// The modem emulator on a paced line.
class Emulator {
 public:
  Emulator(const std::string& dir, long baud, int64_t answerMs, int64_t guardMs,
           const std::vector<std::string>& bridge, const std::string& cwd = {})
      : log_(dir + "/emulator.log") {
    std::filesystem::create_directories(dir);
    const std::string pathFile = dir + "/path";
    std::vector<std::string> args = {VELKO_MODEM_EMULATOR,
                                     "--exit-with-parent",
                                     "--path-file",
                                     pathFile,
                                     "--log",
                                     log_,
                                     "--line-baud",
                                     std::to_string(baud),
                                     "--dial-delay",
                                     std::to_string(answerMs),
                                     "--guard-ms",
                                     std::to_string(guardMs)};
    args.insert(args.end(), bridge.begin(), bridge.end());
    StartLogged(child_, args, {}, -1, cwd);
    for (int i = 0; i < 500 && path_.empty(); ++i) {
      std::string text = ReadFile(pathFile);
      if (!text.empty() && text.back() == '\n') path_ = text.substr(0, text.size() - 1);
      if (path_.empty()) Sleep(10);
    }
  }
  const std::string& Path() const { return path_; }
  std::string Log() const { return ReadFile(log_); }
  bool WaitForLog(const std::string& text, int ms) const {
    for (int waited = 0; waited <= ms; waited += 10) {
      if (Log().find(text) != std::string::npos) return true;
      Sleep(10);
    }
    return false;
  }

 private:
  velko::process::Child child_;
  std::string log_, path_;
};

// The settings the wizard and its telephony provider read.
void UseSettings(const std::string& root, const std::string& text) {
  const std::string path = root + "/config/velko-bench.conf";
  std::ofstream(path) << text;
  ::setenv("VELKO_SETTINGS", path.c_str(), 1);
  velko::settings::SetCurrent(velko::settings::Settings::Parse(text));
}

// The modem channel of the sheet, measured: wall and processor time of
// each delivery, and what it was handed.
class MeasuredChannel : public RegistrationChannel {
 public:
  MeasuredChannel(SessionTap& tap, int statusSpacing) : tap_(tap) {
    ModemChannel::Options o;
    o.clock = &tap.Clock();
    o.statusSpacing = static_cast<int16_t>(statusSpacing);
    o.statusWatcher = [&tap](const std::string&) { tap.StatusShown(); };
    inner_ = std::make_unique<ModemChannel>(o);
  }
  int Deliver(CMyPropertySheet& sheet, const FieldList& fields, int option) override {
    sent.RemoveAll();
    sent.Merge(fields);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    tap_.Start();
    const int result = inner_->Deliver(sheet, fields, option);
    tap_.Finish();
    ::getrusage(RUSAGE_SELF, &after);
    const auto us = [](const timeval& t) {
      return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec);
    };
    cpuMs = (us(after.ru_utime) - us(before.ru_utime) + us(after.ru_stime) - us(before.ru_stime)) /
            1000.0;
    ++deliveries;
    return result;
  }
  FieldList sent;
  double cpuMs = 0;
  int deliveries = 0;

 private:
  SessionTap& tap_;
  std::unique_ptr<ModemChannel> inner_;
};

struct Registration {
  SessionFigures figures;
  double cpuMs = 0;
  std::string written, read;  // the call's bytes each way
  std::string fromService;    // of those read, the service's (as it counted them)
  std::vector<std::string> failures;
};

// The fields a stored registration must hold: the sheet's, without the
// method buttons and the number.
std::vector<velko::service::StoredRecord> Expected(const FieldList& list) {
  std::vector<velko::service::StoredRecord> out;
  for (int i = 0; i < list.Count(); ++i) {
    const FieldRecord& r = list.At(i);
    if (r.GetTag()[0] == '_') continue;
    out.push_back({std::string(r.GetTag(), 4), std::string(reinterpret_cast<const char*>(r.Bytes()),
                                                           static_cast<size_t>(r.Length()))});
  }
  return out;
}

// One registration as a buyer makes it, checked against the service.
Registration Register(SessionTap& tap, const LineSetup& line, const Service& service, int number) {
  Registration reg;
  velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
  BasePropertyPage::CancelInProgress = 0;
  RegPropPage::PreselectPending = 1;
  MeasuredChannel channel(tap, static_cast<int>(line.statusSpacingMs / 100));
  {
    ProductPropertySheet sheet;
    sheet.SetChannel(kMethodModem, &channel);
    sheet.SetTraceOutput(&tap.Trace());
    if (!sheet.Create()) {
      reg.failures.push_back("the wizard did not open");
      return reg;
    }
    const auto control = [&](int id) { return sheet.GetActivePage()->GetDlgItem(id); };
    const std::pair<int, const char*> contact[] = {
        {kFirstNameEdit, "Ann"},         {kLastNameEdit, "Smith"}, {kAddress1Edit, "1 Main Street"},
        {kCityEdit, "Springfield"},      {kStateEdit, "IL"},       {kZipEdit, "62701"},
        {kEmailEdit, "ann@example.org"}, {kPhoneEdit, "555-0100"}};
    for (const auto& [id, text] : contact) control(id).SetText(text);
    velko::ui::Window country = control(kCountryList);
    country.SetCurSel(country.FindStringExact(-1, "CANADA"));
    for (int i = 0; i < 3; ++i) sheet.GetDlgItem(velko::ui::ID_WIZNEXT).Click();
    if (sheet.GetActiveIndex() != 3) reg.failures.push_back("the method page was not reached");
    sheet.GetDlgItem(velko::ui::ID_WIZFINISH).Click();
    if (channel.deliveries != 1) reg.failures.push_back("Finish did not call the service");
    if (sheet.registrationSentFlag != 1) reg.failures.push_back("the session did not complete");
    if (sheet.pageMovedFlag != 1) reg.failures.push_back("the reply did not act on the page");
    if (sheet.HasWindow()) sheet.DestroyWindow();
  }
  for (const auto& box : boxes.seen) reg.failures.push_back("a message box: " + box.text);
  reg.cpuMs = channel.cpuMs;
  reg.figures = velko::bench::Analyse(tap.Record(), line);
  reg.written = tap.Written();
  reg.read = tap.Read();
  if (!reg.figures.complete) reg.failures.push_back("no whole exchange was seen on the call");
  if (static_cast<int64_t>(reg.written.size()) != reg.figures.bytesWritten ||
      static_cast<int64_t>(reg.read.size()) != reg.figures.bytesRead)
    reg.failures.push_back("the dump of the call does not add up to its counts");

  // What the service stored and counted.
  if (!service.WaitForCompleted(number, 10000)) {
    reg.failures.push_back("the service did not complete the call");
    return reg;
  }
  // The service's bytes are the packets the wizard took in, and any the
  // wizard tossed besides the modem's own.
  long long in = -1, out = -1;
  if (!service.Counts(number, &in, &out) || in != reg.figures.bytesWritten ||
      out < reg.figures.packetBytesIn || out > reg.figures.bytesRead)
    reg.failures.push_back("the service counted " + std::to_string(in) + " bytes in and " +
                           std::to_string(out) + " out, the wizard " +
                           std::to_string(reg.figures.bytesWritten) + " and " +
                           std::to_string(reg.figures.packetBytesIn) + " in whole packets");
  if (out >= 0 && out <= static_cast<long long>(reg.read.size()))
    reg.fromService = reg.read.substr(reg.read.size() - static_cast<size_t>(out));
  std::string error;
  auto store =
      velko::service::OpenStore(service.Store(), velko::service::StoreOpen::kExisting, &error);
  std::optional<velko::service::Registration> last;  // the newest
  if (store) {
    store->ForEach(
        true,
        [&](const velko::service::Registration& r) {
          if (!last || r.id > last->id) last = r;
          return true;
        },
        &error);
  }
  if (!last) {
    reg.failures.push_back("nothing stored: " + error);
  } else if (last->recordType != "Register" || last->outcome != velko::service::kOutcomeCompleted ||
             last->fields != Expected(channel.sent)) {
    reg.failures.push_back("the stored registration is not the one sent (" + last->recordType +
                           ", " + last->outcome + ")");
  }
  return reg;
}

// A raw terminal side of the emulator, for lrzsz.
int OpenTerminal(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  return fd;
}

bool WaitForText(int fd, const std::string& text, int ms) {
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) != 1) continue;
    char buf[256];
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) seen.append(buf, static_cast<size_t>(r));
    if (seen.find(text) != std::string::npos) return true;
  }
  return false;
}

struct Transfer {
  double wallMs = 0;
  int64_t bytes = 0;
  std::vector<std::string> failures;
};

// The same bytes over the same paced line by sz to rz: a call through the
// emulator to rz (the far end), and sz on the terminal side sending both
// files in one ZMODEM batch.
Transfer SendWithLrzsz(const std::string& root, long baud, const Options& options,
                       const std::vector<std::pair<std::string, std::string>>& files) {
  Transfer t;
  const std::string dir = root + "/files/" + std::to_string(baud);
  const std::string sendDir = dir + "/send", receiveDir = dir + "/receive";
  std::filesystem::create_directories(sendDir);
  std::filesystem::create_directories(receiveDir);
  std::vector<std::string> sz = {kSz, "-q"};
  for (const auto& [name, bytes] : files) {
    std::ofstream(sendDir + "/" + name, std::ios::binary) << bytes;
    sz.push_back(sendDir + "/" + name);
    t.bytes += static_cast<int64_t>(bytes.size());
  }
  Emulator modem(dir, baud, options.answerMs, options.guardMs,
                 {"--bridge-exec", kRz, "--bridge-arg", "-q", "--bridge-arg", "-y"}, receiveDir);
  const int terminal = modem.Path().empty() ? -1 : OpenTerminal(modem.Path());
  if (terminal < 0) {
    t.failures.push_back("the emulator for lrzsz did not start");
    return t;
  }
  const std::string dial = "ATDT5550100\r";
  if (::write(terminal, dial.data(), dial.size()) != static_cast<ssize_t>(dial.size()) ||
      !WaitForText(terminal, "CONNECT 2400\r\n", 5000)) {
    t.failures.push_back("the call for lrzsz did not connect");
    ::close(terminal);
    return t;
  }
  const double lineMs = static_cast<double>(t.bytes) * 10000.0 / static_cast<double>(baud);
  const int limitMs = static_cast<int>(lineMs * 5) + 30000;
  const int64_t start = velko::bench::SteadyUs();
  velko::process::Child sender;
  velko::process::Exit exit;
  int status = -1;
  if (!StartLogged(sender, sz, root + "/files/sz.log", terminal) || !sender.Wait(limitMs, &exit)) {
    t.failures.push_back("sz did not finish");
  } else {
    status = exit.ShellStatus();
  }
  t.wallMs = static_cast<double>(velko::bench::SteadyUs() - start) / 1000.0;
  if (status != 0) t.failures.push_back("sz ended with status " + std::to_string(status));
  // rz ends on its own once the batch is over; the call then drops.
  modem.WaitForLog("remote hung up", 5000);
  ::close(terminal);
  for (const auto& [name, bytes] : files) {
    if (ReadFile(receiveDir + "/" + name) != bytes)
      t.failures.push_back("rz did not receive " + name + " intact");
  }
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void PrintFailures(const char* what, const std::vector<std::string>& failures) {
  for (const std::string& f : failures) std::printf("  FAILED %s: %s\n", what, f.c_str());
}

// The figures of one spacing, way and speed, for the table at the end.
struct Block {
  int spacing = 0;
  Route route = Route::kEmulator;
  long baud = 0;
  double ratio = 0, exchangeRatio = 0;
  double exchangeMs = 0;  // the exchange's median wall time
};

// Starts the way a call takes at one speed (the modem emulator bridged to
// the service, or the paced TCP route) and points the wizard's settings at
// it; false, said on stderr, when it did not start.
bool StartRoute(const Options& options, const std::string& root, const Service& service,
                const std::string& dir, Route route, LineSetup& line,
                std::unique_ptr<Emulator>& modem,
                std::unique_ptr<velko::bench::PacedRoute>& relay) {
  if (route == Route::kEmulator) {
    line.answerMs = options.answerMs;
    line.guardMs = options.guardMs;
    modem = std::make_unique<Emulator>(
        dir, line.baud, options.answerMs, options.guardMs,
        std::vector<std::string>{"--bridge-tcp", "127.0.0.1:" + std::to_string(service.Port())});
    if (modem->Path().empty()) {
      std::fprintf(stderr, "bench_session: the modem emulator did not start\n");
      return false;
    }
    UseSettings(root, "Telephony.ModemDevice=" + modem->Path() +
                          "\nTelephony.GuardTimeMs=" + std::to_string(options.guardMs) + "\n");
    return true;
  }
  // No modem: the call is connected once the route takes it, and hangs
  // up by closing.
  line.answerMs = 0;
  line.guardMs = 0;
  relay = std::make_unique<velko::bench::PacedRoute>(service.Port(), line.baud);
  if (relay->Port() == 0) {
    std::fprintf(stderr, "bench_session: the paced route did not start: %s\n",
                 relay->Failure().c_str());
    return false;
  }
  std::string text = "Telephony.ModemDevice=\n";
  const velko::settings::Settings defaults;
  for (const std::string_view number :
       {velko::settings::kTollFreeNumber, velko::settings::kDirectDialNumber}) {
    text += "Telephony.Route." + defaults.Get(number) +
            "=127.0.0.1:" + std::to_string(relay->Port()) + "\n";
  }
  UseSettings(root, text);
  return true;
}

// The medians of one line's registrations.
struct LineMedians {
  double wall = 0, setup = 0, exchange = 0, hangup = 0;
  double minimum = 0, minSetup = 0, minExchange = 0, minHangup = 0;
  double ratio = 0, exRatio = 0, cpu = 0;
};

LineMedians MediansOf(const std::vector<Registration>& regs) {
  std::vector<double> wall, setup, exchange, hangup, minimum, minSetup, minExchange, minHangup,
      ratio, exRatio, cpu;
  for (const Registration& r : regs) {
    const SessionFigures& f = r.figures;
    wall.push_back(f.wallMs);
    setup.push_back(f.setupMs);
    exchange.push_back(f.exchangeMs);
    hangup.push_back(f.hangupMs);
    minimum.push_back(f.minimumMs);
    minSetup.push_back(f.minSetupMs);
    minExchange.push_back(f.minExchangeMs);
    minHangup.push_back(f.minHangupMs);
    ratio.push_back(f.minimumMs > 0 ? f.wallMs / f.minimumMs : 0);
    exRatio.push_back(f.minExchangeMs > 0 ? f.exchangeMs / f.minExchangeMs : 0);
    cpu.push_back(f.wallMs > 0 ? r.cpuMs / f.wallMs : 0);
  }
  return {Median(wall),    Median(setup),    Median(exchange),    Median(hangup),
          Median(minimum), Median(minSetup), Median(minExchange), Median(minHangup),
          Median(ratio),   Median(exRatio),  Median(cpu)};
}

// The line's figures: the phases' medians against their least times, and
// where the first registration's least time went.
void PrintFigures(int spacing, Route route, long baud, const LineMedians& m,
                  const SessionFigures& f) {
  const double s = 1000.0;
  std::printf(
      "\n%ld baud over %s, status spacing %d tenths%s: %lld bytes to the service, %lld "
      "back (%d packets out, %d in)\n",
      baud, RouteName(route), spacing, spacing == kShippedSpacing ? " (shipped)" : "",
      static_cast<long long>(f.bytesWritten), static_cast<long long>(f.packetBytesIn), f.writes,
      f.packetsIn);
  std::printf("  %-38s %8s %8s %7s\n", "", "wall", "least", "ratio");
  std::printf("  %-38s %8.3f %8.3f %7.3f   goal <= %.2f\n", "registration (Finish to return)",
              m.wall / s, m.minimum / s, m.ratio, kGoalRatio);
  std::printf("  %-38s %8.3f %8.3f\n", "  dialling up to the connection", m.setup / s,
              m.minSetup / s);
  std::printf("  %-38s %8.3f %8.3f %7.3f   goal <= %.2f\n", "  the exchange", m.exchange / s,
              m.minExchange / s, m.exRatio, kGoalRatio);
  std::printf("  %-38s %8.3f %8.3f\n", "  hanging up and the reply's commands", m.hangup / s,
              m.minHangup / s);
  std::printf(
      "  the exchange's least time: line %.3f s (every byte each way), the wizard's\n"
      "  waits %.3f s (%d Delay, %d quiet polls of Toss, %d other Toss pauses; %d status\n"
      "  texts, whose spacing holds the path %.3f s), the service's %.3f s; their plain\n"
      "  sum %.3f s, on the critical path %.3f s\n",
      f.lineMs / s, (f.delayMs + f.tossQuietMs + f.tossPauseMs + f.spacingMs) / s, f.delays,
      f.tossQuiet, f.tossPauses, f.statusTexts, f.spacingMs / s, f.serviceWaitMs / s,
      f.plainSumMs / s, f.minExchangeMs / s);
  if (f.tossStartPauses > 0)
    std::printf(
        "  (not counted: %d Toss pauses after polls that found only start signals, which\n"
        "  the service sent before the wizard listened)\n",
        f.tossStartPauses);
  std::printf("  wizard processor time %.2f %% of the wall time   goal <= %.0f %%\n", m.cpu * 100,
              kGoalProcessor * 100);
}

// Each note once, with the runs it was made in; then each run's failures.
void PrintNotesAndFailures(const std::vector<Registration>& regs) {
  std::vector<std::pair<std::string, std::string>> notes;
  for (size_t i = 0; i < regs.size(); ++i) {
    for (const std::string& note : regs[i].figures.notes) {
      auto it =
          std::find_if(notes.begin(), notes.end(), [&](const auto& n) { return n.first == note; });
      if (it == notes.end()) it = notes.insert(notes.end(), {note, "run"});
      it->second += (it->second == "run" ? " " : ", ") + std::to_string(i + 1);
    }
  }
  for (const auto& [note, runs] : notes) std::printf("  %s: %s\n", runs.c_str(), note.c_str());
  for (size_t i = 0; i < regs.size(); ++i)
    PrintFailures(("registration " + std::to_string(i + 1)).c_str(), regs[i].failures);
}

// Runs `runs` registrations at one spacing, way and speed and prints
// their figures; false when a check failed. The first registration's
// bytes each way are left in *written and *fromService.
bool RunLine(SessionTap& tap, const Options& options, const std::string& root,
             const Service& service, int& sessions, int spacing, Route route, long baud,
             Block* block, std::string* written, std::string* fromService) {
  LineSetup line;
  line.baud = baud;
  line.statusSpacingMs = int64_t{spacing} * 100;
  const std::string dir = root + "/line-" + std::to_string(spacing) + "-" +
                          (route == Route::kEmulator ? "pty" : "tcp") + "-" + std::to_string(baud);
  std::unique_ptr<Emulator> modem;
  std::unique_ptr<velko::bench::PacedRoute> relay;
  if (!StartRoute(options, root, service, dir, route, line, modem, relay)) return false;
  std::vector<Registration> regs;
  bool ok = true;
  for (int run = 0; run < options.runs; ++run) {
    regs.push_back(Register(tap, line, service, ++sessions));
    if (relay && relay->Calls() != run + 1)
      regs.back().failures.push_back("the call did not take the TCP route" +
                                     (relay->Failure().empty() ? "" : ": " + relay->Failure()));
    if (!regs.back().failures.empty()) ok = false;
  }

  const LineMedians m = MediansOf(regs);
  PrintFigures(spacing, route, baud, m, regs.front().figures);
  PrintNotesAndFailures(regs);
  *block = {spacing, route, baud, m.ratio, m.exRatio, m.exchange};
  *written = regs.front().written;
  *fromService = regs.front().fromService;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  if (::access(kSz, X_OK) != 0 || ::access(kRz, X_OK) != 0) {
    std::fprintf(stderr, "bench_session: lrzsz is not installed (apt-get install lrzsz)\n");
    return 1;
  }
  PrivateTree tree;
  tree.keep = options.keep;
  velko::ui::EnsureApplication();
  velko::ui::SetApplicationName("Velko");
  Service service(tree.Root());
  if (service.Port() == 0) {
    std::fprintf(stderr, "bench_session: velko-service did not start:\n%s\n",
                 service.Log().c_str());
    return 1;
  }
  std::printf(
      "bench_session: complete registrations (sheet offscreen, SendByModem, the\n"
      "telephony provider, modem-emulator --line-baud N on a pseudo-terminal or a TCP\n"
      "route paced at N baud, the real velko-service), %d at each speed; guard time\n"
      "%lld ms, answer %lld ms on the emulator. Times are medians in seconds.\n",
      options.runs, static_cast<long long>(options.guardMs),
      static_cast<long long>(options.answerMs));
  bool ok = true;
  int sessions = 0;
  SessionTap tap;
  std::vector<Block> blocks;
  bool referenced = false;  // lrzsz ran on the emulator's lines
  for (const int spacing : options.spacings) {
    for (const Route route : options.routes) {
      for (const long baud : options.bauds) {
        Block block;
        std::string written, fromService;
        if (!RunLine(tap, options, tree.Root(), service, sessions, spacing, route, baud, &block,
                     &written, &fromService))
          ok = false;
        blocks.push_back(block);
        if (route != Route::kEmulator || referenced) continue;

        // The reference: the same bytes by lrzsz over the same line.
        const Transfer t =
            SendWithLrzsz(tree.Root(), baud, options,
                          {{"to-service.bin", written}, {"from-service.bin", fromService}});
        const double lineMs = static_cast<double>(t.bytes) * 10000.0 / static_cast<double>(baud);
        std::printf(
            "  the same %lld bytes by lrzsz (sz to rz, ZMODEM, one batch of two files) over the\n"
            "  same line: %.3f s, %.3f x their line time of %.3f s (the exchange: %.3f x)\n",
            static_cast<long long>(t.bytes), t.wallMs / 1000.0, lineMs > 0 ? t.wallMs / lineMs : 0,
            lineMs / 1000.0, lineMs > 0 ? block.exchangeMs / lineMs : 0);
        PrintFailures("lrzsz", t.failures);
        if (!t.failures.empty()) ok = false;
      }
      if (route == Route::kEmulator) referenced = true;
    }
  }
  std::printf("\nratios of wall to least time (registration / the exchange), goal <= %.2f:\n",
              kGoalRatio);
  for (const Block& b : blocks) {
    std::printf("  spacing %3d%-10s %-20s %6ld baud   %.3f / %.3f\n", b.spacing,
                b.spacing == kShippedSpacing ? " (shipped)" : "", RouteName(b.route), b.baud,
                b.ratio, b.exchangeRatio);
  }
  std::printf("\n%s\n", ok ? "every registration and transfer checked: stored whole, intact"
                           : "SOME CHECKS FAILED (see above)");
  return ok ? 0 : 1;
}
