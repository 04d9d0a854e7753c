// velko-service as a maker operates it: readiness and the watchdog told to
// a notify socket of the test's own (as systemd's would be), SIGHUP's
// reload of the scripts and settings, the log lines' levels, the metrics
// scraped after real registrations and read by Prometheus's own parser
// (Debian's python3-prometheus-client), the health check, the signed
// notification to a loopback receiver, a backup taken while calls go on and
// restored, and the log rotated by logrotate. Everything on the loopback
// address, started and ended here.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Net.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/HomeTest.h"
#include "tests/support/RunTool.h"
#include "tests/support/ServiceSupport.h"
#include "tests/support/StoredRegistrations.h"

namespace fs = std::filesystem;
using velko::test::Ack;
using velko::test::Call;
using velko::test::Nak;
using velko::test::RecordRun;
using velko::test::ServiceProcess;
using velko::test::Stored;
using velko::test::WirePacket;
using Clock = std::chrono::steady_clock;

namespace {

std::string Temp(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base ? base : "/tmp") + "/" + name;
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of one script for product TEST whose reply carries `word`.
void WriteScript(const std::string& dir, const std::string& word) {
  fs::create_directories(dir);
  WriteFile(dir + "/reply.reply", "product TEST\nSETF FNAM \"" + word + "\"\n");
}

std::vector<std::string> Packets(const std::string& last) {
  return {RecordRun({{"TYPE", "Register"}}),
          RecordRun({{"MFGR", "NDRW"}, {"PROD", "TEST"}, {"PRNM", "Test Edition"}}),
          RecordRun({{"PCOD", "PRKD771"}, {"FNAM", "Ada"}, {"LNAM", last}})};
}

// A whole registration; the reply's payload, or "(failed: why)".
std::string Register(int port, const std::string& last) {
  Call call(port);
  std::string reply, error;
  if (!call.Register(Packets(last), &reply, &error)) return "(failed: " + error + ")";
  return reply;
}

// What a store holds, a line a registration: its id, time, outcome and
// every record.
std::vector<std::string> Rows(const std::string& store) {
  std::vector<std::string> rows;
  for (const velko::service::Registration& r : Stored(store)) {
    std::string row = std::to_string(r.id) + " " + r.receivedUtc + " " + r.outcome;
    for (const auto* list : {&r.typeRecords, &r.productRecords, &r.fields}) {
      for (const auto& rec : *list) row += " " + rec.tag + "=" + rec.value;
    }
    rows.push_back(row);
  }
  return rows;
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The number in the log after `marker` (0 when it did not come within ms).
int LoggedPort(const ServiceProcess& service, const std::string& marker, int ms = 10000) {
  if (!service.WaitForLog(marker, ms)) return 0;
  const std::string log = service.Log();
  return std::atoi(log.c_str() + log.find(marker) + marker.size());
}

// An HTTP GET to 127.0.0.1:port; the status (0 for none) and the body.
std::pair<int, std::string> Get(int port, const std::string& path, std::string* type = nullptr) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  const auto result = client.Get(path.c_str());
  if (!result) return {0, httplib::to_string(result.error())};
  if (type) *type = result->get_header_value("Content-Type");
  return {result->status, result->body};
}

class OperateTest : public velko::test::HomeTest {
 protected:
  std::vector<std::string> Args(std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"--listen", "127.0.0.1:0", "--store",
                                  store_,     "--scripts",   scripts_};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  void SetUp() override { WriteScript(scripts_, "first"); }
  const std::string store_ = Temp("registrations.sqlite");
  const std::string scripts_ = Temp("scripts");
};

// --- systemd ---------------------------------------------------------------

// The socket systemd gives in $NOTIFY_SOCKET: a datagram a message. Its
// path must fit a socket address (108 bytes), which the case's own
// temporary folder may not: it lives in a folder of its own below /tmp.
class NotifySocket {
 public:
  NotifySocket() {
    char folder[] = "/tmp/velko-notify-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    path_ = folder_ + "/notify";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    ::unlink(path_.c_str());
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  bool Bound() const { return bound_; }
  const std::string& Path() const { return path_; }
  // The next message, or "" when none came within ms.
  std::string Next(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return "";
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }
  // Messages until one starts with `prefix` (which ends the list), for up
  // to ms; watchdog pings are left out.
  std::vector<std::string> Until(const std::string& prefix, int ms) {
    std::vector<std::string> seen;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      const std::string m = Next(100);
      if (m.empty() || m == "WATCHDOG=1") continue;
      seen.push_back(m);
      if (m.rfind(prefix, 0) == 0) break;
    }
    return seen;
  }

 private:
  std::string folder_, path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(OperateTest, ReadyOnceItTakesCallsThenWatchdogPingsReloadingAndStopping) {
  NotifySocket notify;
  ASSERT_TRUE(notify.Bound());
  ServiceProcess service(Args(), {"NOTIFY_SOCKET=" + notify.Path(), "WATCHDOG_USEC=300000"});
  const std::string ready = notify.Next(15000);
  ASSERT_EQ(ready.rfind("READY=1\nSTATUS=taking calls; 1 reply scripts from " + scripts_, 0), 0u)
      << ready << "\n"
      << service.Log();
  // Ready means ready: the port is open and a call gets its start signal.
  ASSERT_TRUE(Holds(service.Log(), "listening on 127.0.0.1:")) << service.Log();
  {
    Call call(service.Port(0));
    ASSERT_TRUE(call.Connected());
    EXPECT_EQ(call.ReadPacket(), Nak());
  }
  // Pings at half the watchdog's 300 ms, counted from now on.
  while (!notify.Next(0).empty()) {
  }
  int pings = 0;
  const auto end = Clock::now() + std::chrono::milliseconds(1000);
  while (Clock::now() < end) pings += notify.Next(50) == "WATCHDOG=1";
  EXPECT_GE(pings, 3);
  EXPECT_LE(pings, 12);

  service.Signal(SIGHUP);
  const auto reload = notify.Until("READY=1", 10000);
  ASSERT_EQ(reload.size(), 2u) << service.Log();
  EXPECT_EQ(reload[0].rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u) << reload[0];
  service.Signal(SIGTERM);
  const auto stop = notify.Until("STOPPING=1", 10000);
  ASSERT_FALSE(stop.empty());
  EXPECT_EQ(stop.back().rfind("STOPPING=1", 0), 0u);
  EXPECT_EQ(service.Wait(10000), 0);

  // A service that cannot start says nothing of being ready.
  const std::string broken = Temp("broken");
  fs::create_directories(broken);
  WriteFile(broken + "/bad.reply", "NOPE\n");
  ServiceProcess failing({"--listen", "127.0.0.1:0", "--store", store_, "--scripts", broken},
                         {"NOTIFY_SOCKET=" + notify.Path()});
  EXPECT_EQ(failing.Wait(10000), 1);
  for (std::string m = notify.Next(200); !m.empty(); m = notify.Next(200))
    EXPECT_EQ(m.find("READY=1"), std::string::npos) << m;
}

// --- SIGHUP ----------------------------------------------------------------

TEST_F(OperateTest, SighupTakesNewScriptsAndSettingsTogetherAndABadOneKeepsTheOld) {
  const std::string settings = Temp("velko.conf");
  WriteFile(settings, "Service.Copies=1\n");
  ServiceProcess service(Args(), {"VELKO_SETTINGS=" + settings});
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  EXPECT_TRUE(Holds(Register(port, "One"), "first"));

  // A call under way when the reload comes.
  Call running(port);
  ASSERT_EQ(running.ReadPacket(), Nak());
  const std::vector<std::string> packets = Packets("Two");
  ASSERT_TRUE(running.Send(WirePacket('D', packets[0], 2)));
  ASSERT_EQ(running.ReadPacket(), Ack()) << "one copy is enough with Service.Copies=1";

  WriteScript(scripts_, "second");
  WriteFile(settings, "Service.Copies=2\nService.MaxSessions=7\n");
  service.Signal(SIGHUP);
  ASSERT_TRUE(service.WaitForLog("reloaded: 1 reply scripts from " + scripts_ +
                                     "; --session-seconds 120, --drain-seconds 30, --copies 2",
                                 10000))
      << service.Log();
  EXPECT_TRUE(Holds(service.Log(),
                    "velko-service: Service.MaxSessions changed: it takes effect "
                    "when the service starts again\n"));

  // The running call ends with the script and the rule for copies it began
  // with.
  for (int i = 1; i < 3; ++i) {
    ASSERT_TRUE(running.Send(WirePacket('D', packets[i], 2 + i)));
    ASSERT_EQ(running.ReadPacket(), Ack()) << "packet " << i;
  }
  const std::string oldReply = running.ReadPacket(30000);
  ASSERT_TRUE(running.Send(Ack()));
  EXPECT_TRUE(Holds(oldReply, "first"));
  // A new call: two copies of each packet, and the new script.
  {
    Call call(port);
    ASSERT_EQ(call.ReadPacket(), Nak());
    ASSERT_TRUE(call.Send(WirePacket('D', packets[0], 2)));
    EXPECT_EQ(call.ReadPacket(), Nak()) << "the first copy of a packet is asked again";
  }
  EXPECT_TRUE(Holds(Register(port, "Three"), "second"));

  // A script in error: the reload is refused whole, and says why.
  WriteFile(scripts_ + "/broken.reply", "product OTHR\nADED TEL2 1 2 3\n");
  WriteFile(settings, "Service.Copies=1\n");
  service.Signal(SIGHUP);
  ASSERT_TRUE(service.WaitForLog("reload refused: " + scripts_ +
                                     "/broken.reply:2:16: ADED takes 5 integers, 3 given; the 1 "
                                     "reply scripts and the settings in use stay",
                                 10000))
      << service.Log();
  {
    Call call(port);
    ASSERT_EQ(call.ReadPacket(), Nak());
    ASSERT_TRUE(call.Send(WirePacket('D', packets[0], 2)));
    EXPECT_EQ(call.ReadPacket(), Nak()) << "Service.Copies=1 was not taken without the scripts";
  }
  EXPECT_TRUE(Holds(Register(port, "Four"), "second"));

  // A setting in error, the same.
  fs::remove(scripts_ + "/broken.reply");
  WriteFile(settings, "Service.Copies=3\n");
  service.Signal(SIGHUP);
  EXPECT_TRUE(service.WaitForLog(
      "reload refused: the setting Service.Copies must be 1, 2, auto or confirm; the 1 reply", 10000))
      << service.Log();
  EXPECT_TRUE(Holds(Register(port, "Five"), "second"));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(10000), 0) << service.Log();
}

// --- log lines ---------------------------------------------------------------

TEST_F(OperateTest, EachLogLineHasItsLevelAsTheJournalOrAPersonReadsIt) {
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";
  // Standard error's device and inode, as systemd names the journal's stream.
  const std::string asJournal =
      "export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2); exec \"$0\" \"$@\"";
  struct Row {
    const char* name;
    std::vector<std::string> shell;  // sh -c SCRIPT before the program, or none
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string listening, hungUp;  // patterns of the two lines
  };
  const std::vector<Row> rows = {
      {"a pipe",
       {},
       {},
       {},
       stamp + " info velko-service: listening on ",
       stamp + " notice velko-service: session 1 from "},
      {"told",
       {},
       {"--log-format", "journal"},
       {},
       "<6>velko-service: listening on ",
       "<5>velko-service: session 1 from "},
      {"the journal's stream",
       {"-c", asJournal},
       {},
       {},
       "<6>velko-service: listening on ",
       "<5>velko-service: session 1 from "},
      {"another stream than the journal's",
       {},
       {},
       {"JOURNAL_STREAM=8:12345"},
       stamp + " info velko-service: listening on ",
       stamp + " notice velko-service: session 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.shell;
    if (!row.shell.empty()) args.push_back(VELKO_SERVICE);
    const std::vector<std::string> mine = Args(row.args);
    args.insert(args.end(), mine.begin(), mine.end());
    ServiceProcess service(args, row.env, false, row.shell.empty() ? VELKO_SERVICE : "/bin/sh");
    const int port = LoggedPort(service, "listening on 127.0.0.1:");
    ASSERT_NE(port, 0) << service.Log();
    {
      Call call(port);
      ASSERT_EQ(call.ReadPacket(), Nak());
    }
    ASSERT_TRUE(service.WaitForLog("session 1 from", 10000)) << service.Log();
    const std::string log = service.Log();
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)" + row.listening + R"(127\.0\.0\.1:)")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)" + row.hungUp))) << log;
    // Every line has its level.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(std::regex_search(line, std::regex("^(<[3-7]>|" + stamp +
                                                     " (error|warning|notice|info|debug) )"
                                                     "velko-service: ")))
          << line;
    }
  }
  // An error is level 3.
  ServiceProcess refused({"--log-format", "journal", "--listen", "127.0.0.1:0", "--store",
                          Temp("no/such/folder/r.sqlite"), "--scripts", scripts_});
  EXPECT_EQ(refused.Wait(10000), 1);
  EXPECT_TRUE(Holds(refused.Log(), "\n<3>velko-service: not started: ")) << refused.Log();
}

// --- metrics and health ------------------------------------------------------

// The scrape as Prometheus's own parser reads it: "name{label=value,...}"
// to the value, labels in order; a text it cannot read fails the test.
std::map<std::string, double> ParsedMetrics(const std::string& text) {
  const std::string file = Temp("scrape.txt");
  WriteFile(file, text);
  const velko::test::ToolRun run = velko::test::RunTool(
      "/usr/bin/python3",
      {"-c",
       "import sys\n"
       "from prometheus_client.parser import text_string_to_metric_families\n"
       "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
       "    for s in family.samples:\n"
       "        labels = ','.join(k + '=' + v for k, v in sorted(s.labels.items()))\n"
       "        print(s.name + '{' + labels + '} ' + repr(float(s.value)))\n",
       file},
      {.limitMs = 30000});
  EXPECT_EQ(run.status, 0) << "Prometheus's parser refused the scrape (python3-prometheus-client "
                              "is installed by scripts/deps.sh test):\n"
                           << run.err;
  std::map<std::string, double> out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.rfind(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

TEST_F(OperateTest, MetricsAfterRealCallsReadByPrometheusAndTheHealthCheck) {
  ServiceProcess service(Args({"--metrics", "127.0.0.1:0", "--drain-seconds", "10"}));
  const int port = service.Port();
  const int metrics = LoggedPort(service, "metrics on 127.0.0.1:");
  ASSERT_NE(port, 0) << service.Log();
  ASSERT_NE(metrics, 0) << service.Log();
  for (const char* last : {"One", "Two", "Three"})
    EXPECT_TRUE(Holds(Register(port, last), "first"));
  {
    Call hangsUp(port);
    ASSERT_EQ(hangsUp.ReadPacket(), Nak());
  }
  ASSERT_TRUE(service.WaitForCount("velko-service: session ", 4, 10000)) << service.Log();

  std::string type;
  const auto [status, text] = Get(metrics, "/metrics", &type);
  ASSERT_EQ(status, 200) << text;
  EXPECT_EQ(type, "text/plain; version=0.0.4; charset=utf-8");
  auto m = ParsedMetrics(text);
  EXPECT_EQ(m["velko_calls_total{}"], 4);
  EXPECT_EQ(m["velko_calls_completed_total{}"], 3);
  EXPECT_EQ(m["velko_calls_failed_total{reason=hung_up}"], 1);
  EXPECT_EQ(m["velko_calls_failed_total{reason=refused}"], 0);
  EXPECT_EQ(m["velko_registrations_stored_total{channel=modem}"], 3);
  EXPECT_EQ(m["velko_registrations_stored_total{channel=e-mail}"], 0);
  EXPECT_EQ(m["velko_sessions{}"], 0);
  EXPECT_EQ(m["velko_session_seconds_count{}"], 4);
  EXPECT_EQ(m["velko_session_seconds_bucket{le=+Inf}"], 4);
  EXPECT_EQ(m["velko_session_seconds_bucket{le=1}"], 0) << "the start signal comes after 2 s";
  EXPECT_GT(m["velko_session_seconds_sum{}"], 3 * 2.0) << "a completed call lasts 2 s and more";
  EXPECT_EQ(m["velko_store_write_seconds_count{}"], 3);
  EXPECT_GT(m["velko_store_write_seconds_sum{}"], 0);
  EXPECT_EQ(m["velko_store_write_failures_total{}"], 0);
  // Buckets never fall.
  double last = 0;
  for (const char* le : {"1", "2.5", "5", "10", "20", "40", "60", "120", "300"}) {
    const std::string key = "velko_session_seconds_bucket{le=" + std::string(le) + "}";
    ASSERT_EQ(m.count(key), 1u) << key;
    const double v = m[key];
    EXPECT_GE(v, last) << le;
    last = v;
  }
  // A call running shows.
  Call running(port);
  ASSERT_EQ(running.ReadPacket(), Nak());
  EXPECT_EQ(ParsedMetrics(Get(metrics, "/metrics").second)["velko_sessions{}"], 1);

  EXPECT_EQ(Get(metrics, "/healthz"), (std::pair<int, std::string>{200, "ok\n"}));
  EXPECT_EQ(Get(metrics, "/other").first, 404);
  // The store gone from under the service: unhealthy, and healthy again
  // once it is back.
  const std::string aside = store_ + ".aside";
  fs::rename(store_, aside);
  const auto [gone, why] = Get(metrics, "/healthz");
  EXPECT_EQ(gone, 503);
  EXPECT_EQ(why.rfind("unhealthy: the store cannot take a registration: " + store_ +
                          " cannot be written: No such file or directory",
                      0),
            0u)
      << why;
  fs::rename(aside, store_);
  EXPECT_EQ(Get(metrics, "/healthz").first, 200);

  // Stopping: the drain answers 503 while the running call finishes.
  service.Signal(SIGTERM);
  ASSERT_TRUE(service.WaitForLog("waiting up to 10 s for 1 running sessions", 10000));
  EXPECT_EQ(Get(metrics, "/healthz"),
            (std::pair<int, std::string>{503, "unhealthy: the service is stopping\n"}));
  running.Close();
  EXPECT_EQ(service.Wait(15000), 0) << service.Log();
}

// A mail system's delivery agent on 127.0.0.1:port: one LMTP conversation
// handing over each message (no line of it starting with a dot); the
// server's reply to each message's data, or "" when none came in time.
std::vector<std::string> DeliverByLmtp(int port, const std::vector<std::string>& messages) {
  std::string error;
  const int fd = velko::net::ConnectLoopback(port, 5000, &error);
  EXPECT_GE(fd, 0) << error;
  if (fd < 0) return {};
  std::string buffer;
  auto reply = [&] {
    const auto end = Clock::now() + std::chrono::seconds(10);
    std::string text;
    while (Clock::now() < end) {
      const std::size_t lf = buffer.find('\n');
      if (lf != std::string::npos) {
        const std::string line = buffer.substr(0, lf + 1);
        buffer.erase(0, lf + 1);
        text += line;
        if (line.size() > 3 && line[3] == ' ') return text;
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      char chunk[1024];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return std::string();
  };
  auto command = [&](const std::string& line) {
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    return reply();
  };
  std::vector<std::string> replies;
  reply();  // the greeting
  command("LHLO mx.example\r\n");
  for (const std::string& message : messages) {
    command("MAIL FROM:<ann@example.org>\r\n");
    command("RCPT TO:<register@lumbervale.example>\r\n");
    command("DATA\r\n");
    replies.push_back(command(message + ".\r\n"));
  }
  command("QUIT\r\n");
  ::close(fd);
  return replies;
}

// A buyer's registration by mail, with its message id.
std::string RegistrationMail(const std::string& id, const std::string& body) {
  return "From: Ann <ann@example.org>\r\nTo: register@lumbervale.example\r\nSubject: "
         "Registration\r\nMessage-ID: <" +
         id + ">\r\nContent-Type: text/plain\r\n\r\n" + body;
}

// The mail is another way in: what became of each message is counted, its
// registrations among those stored (and notified like a call's), and no
// mail counts as a call.
TEST_F(OperateTest, EachMailsFateIsCountedBesideTheCalls) {
  ServiceProcess service(Args({"--metrics", "127.0.0.1:0", "--lmtp", "127.0.0.1:0"}));
  const int port = service.Port();
  const int metrics = LoggedPort(service, "metrics on 127.0.0.1:");
  const int lmtp = LoggedPort(service, "mail by LMTP on 127.0.0.1:");
  ASSERT_NE(port, 0) << service.Log();
  ASSERT_NE(metrics, 0) << service.Log();
  ASSERT_NE(lmtp, 0) << service.Log();
  EXPECT_TRUE(Holds(Register(port, "Smith"), "first"));
  const std::string block =
      ">BeginFields\r\nMFGR:NDRW\r\nPROD:KVRA\r\nPCOD:PRKD771\r\nFNAM:Ann\r\nLNAM:"
      "Smith\r\n>EndFields\r\n";
  const std::vector<std::string> replies = DeliverByLmtp(
      lmtp, {RegistrationMail("one@x", block), RegistrationMail("one@x", block),
             RegistrationMail("spam@x", "Cheap watches!\r\n"), RegistrationMail("two@x", block)});
  ASSERT_EQ(replies.size(), 4u) << service.Log();
  EXPECT_EQ(replies[0], "250 2.0.0 stored as registration 2\r\n");
  EXPECT_EQ(replies[1], "250 2.0.0 stored before as registration 2\r\n");
  EXPECT_EQ(replies[2].substr(0, 4), "550 ") << replies[2];
  EXPECT_EQ(replies[3], "250 2.0.0 stored as registration 3, a copy of registration 2\r\n");

  auto m = ParsedMetrics(Get(metrics, "/metrics").second);
  EXPECT_EQ(m["velko_mail_messages_total{fate=stored}"], 2);
  EXPECT_EQ(m["velko_mail_messages_total{fate=stored_before}"], 1);
  EXPECT_EQ(m["velko_mail_messages_total{fate=kept_aside}"], 1);
  EXPECT_EQ(m["velko_mail_messages_total{fate=not_kept}"], 0);
  EXPECT_EQ(m["velko_registrations_stored_total{channel=e-mail}"], 2);
  EXPECT_EQ(m["velko_registrations_stored_total{channel=modem}"], 1);
  EXPECT_EQ(m["velko_registrations_copies_total{}"], 1);
  EXPECT_EQ(m["velko_store_write_seconds_count{}"], 4) << "the call's and three mails'";
  EXPECT_EQ(m["velko_calls_total{}"], 1);
  EXPECT_EQ(m["velko_calls_completed_total{}"], 1);
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(15000), 0) << service.Log();
}

// --- the maker's notification ------------------------------------------------

// A loopback HTTP receiver of the notifications: it keeps each request and
// answers with the next status of `answers` (200 once they run out); a
// request to /hang waits until Release().
class Receiver {
 public:
  explicit Receiver(std::vector<int> answers) : answers_(std::move(answers)) {
    server_.Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(lock_);
      requests_.push_back(req);
      res.status = requests_.size() <= answers_.size() ? answers_[requests_.size() - 1] : 200;
      changed_.notify_all();
    });
    server_.Post("/hang", [this](const httplib::Request& req, httplib::Response&) {
      std::unique_lock<std::mutex> lock(lock_);
      requests_.push_back(req);
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Receiver() {
    Release();
    for (int waited = 0; waited < 5000 && !server_.is_running() && port_ > 0; waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server_.stop();
    thread_.join();
  }
  int Port() const { return port_; }
  void Release() {
    std::lock_guard<std::mutex> lock(lock_);
    released_ = true;
    changed_.notify_all();
  }
  // The requests, once there are n of them (within ms).
  std::vector<httplib::Request> Requests(std::size_t n, int ms) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> answers_;
  std::vector<httplib::Request> requests_;
  bool released_ = false;
};

std::string Hmac(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

TEST_F(OperateTest, EachNewRegistrationIsNotifiedSignedAndTriedAgainAfterAFailure) {
  Receiver receiver({503});
  const std::string secret = Temp("webhook.secret");
  WriteFile(secret, "s3cret-of-the-maker\n");
  ServiceProcess service(
      Args({"--notify-webhook", "http://127.0.0.1:" + std::to_string(receiver.Port()) + "/hook",
            "--notify-secret-file", secret, "--metrics", "127.0.0.1:0"}));
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  EXPECT_TRUE(Holds(Register(port, "Lovelace"), "first"));
  const auto requests = receiver.Requests(2, 15000);
  ASSERT_EQ(requests.size(), 2u) << service.Log();
  EXPECT_TRUE(service.WaitForLog("notification 1 not sent (status 503): trying again in 1 s", 5000))
      << service.Log();
  for (const httplib::Request& r : requests) {
    EXPECT_EQ(r.get_header_value("X-Velko-Event"), "registration");
    EXPECT_EQ(r.get_header_value("X-Velko-Delivery"), "1");
    EXPECT_EQ(r.get_header_value("Content-Type"), "application/json");
    const std::string timestamp = r.get_header_value("X-Velko-Timestamp");
    EXPECT_LE(std::abs(std::atoll(timestamp.c_str()) - static_cast<long long>(std::time(nullptr))),
              60);
    EXPECT_EQ(r.get_header_value("X-Velko-Signature"),
              "sha256=" + Hmac("s3cret-of-the-maker", timestamp + "." + r.body));
  }
  const std::string& body = requests[1].body;
  EXPECT_EQ(body.rfind("{\"event\": \"registration\", \"id\": 1, \"received_utc\": \"", 0), 0u)
      << body;
  EXPECT_TRUE(Holds(body,
                    "\"channel\": \"modem\", \"record_type\": \"Register\", "
                    "\"manufacturer\": \"NDRW\", \"product\": \"TEST\", \"duplicate_of\": "
                    "null}"))
      << body;
  EXPECT_FALSE(Holds(body, "Lovelace")) << "the buyer's contact stays in the store";
  const int metrics = LoggedPort(service, "metrics on 127.0.0.1:");
  const auto m = ParsedMetrics(Get(metrics, "/metrics").second);
  EXPECT_EQ(m.at("velko_notifications_total{result=sent}"), 1);
  EXPECT_EQ(m.at("velko_notifications_total{result=dropped}"), 0);
}

TEST_F(OperateTest, AReceiverThatHangsKeepsNoCallWaiting) {
  Receiver receiver({});
  const std::string secret = Temp("webhook.secret");
  WriteFile(secret, "s3cret");
  ServiceProcess service(
      Args({"--notify-webhook", "http://127.0.0.1:" + std::to_string(receiver.Port()) + "/hang",
            "--notify-secret-file", secret}));
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  for (const char* last : {"One", "Two"}) {
    const auto begin = Clock::now();
    EXPECT_TRUE(Holds(Register(port, last), "first"));
    // A call lasts 2.2 s and more; a notification waited for would add
    // its 5 s.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(6500)) << last;
  }
  EXPECT_GE(receiver.Requests(1, 5000).size(), 1u);
  receiver.Release();
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(20000), 0) << service.Log();
}

TEST_F(OperateTest, ANotificationThatCouldLeakIsRefusedAtStart) {
  const std::string secret = Temp("webhook.secret");
  WriteFile(secret, "s3cret");
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{"--notify-webhook", "http://192.0.2.7/hook", "--notify-secret-file", secret},
       "velko-service: --notify-webhook: the notification address http://192.0.2.7/hook is "
       "http:// to another machine"},
      {{"--notify-webhook", "https://maker.example/hook"},
       "velko-service: the notifications (--notify-webhook, Service.NotifyWebhook) need the "
       "secret"},
      {{"--notify-webhook", "https://maker.example/hook", "--notify-secret-file",
        Temp("no-such-secret")},
       "velko-service: not started: cannot read the notification secret " + Temp("no-such-secret") +
           ": No such file or directory"},
  };
  for (const auto& [more, message] : rows) {
    SCOPED_TRACE(message);
    ServiceProcess service(Args(more));
    EXPECT_GT(service.Wait(10000), 0);
    EXPECT_TRUE(Holds(service.Log(), message)) << service.Log();
    EXPECT_FALSE(Holds(service.Log(), "listening on"));
  }
  // A secret others may read is used, with a warning.
  ::chmod(secret.c_str(), 0644);
  ServiceProcess warned(
      Args({"--notify-webhook", "https://maker.example/hook", "--notify-secret-file", secret}));
  EXPECT_NE(warned.Port(), 0);
  EXPECT_TRUE(Holds(warned.Log(),
                    "warning velko-service: other users may read the notification "
                    "secret " +
                        secret + " (mode 0644): make it 0600"))
      << warned.Log();
}

// --- backups and the log ------------------------------------------------------

TEST_F(OperateTest, ABackupTakenWhileCallsGoOnRestoresEveryRegistration) {
  ServiceProcess service(Args());
  const int port = service.Port();
  ASSERT_NE(port, 0) << service.Log();
  for (const char* last : {"One", "Two"}) EXPECT_TRUE(Holds(Register(port, last), "first"));
  // A call under way while the backup is taken.
  Call running(port);
  ASSERT_EQ(running.ReadPacket(), Nak());
  const std::vector<std::string> packets = Packets("Three");
  ASSERT_TRUE(running.SendUntilTaken(WirePacket('D', packets[0], 2)));

  const std::string backup = Temp("backups/registrations.sqlite");
  fs::create_directories(fs::path(backup).parent_path());
  auto tool = [](const std::vector<std::string>& args) {
    return velko::test::RunTool(VELKO_TOOL, args, {.limitMs = 30000});
  };
  auto run = tool({"registrations", "--store", store_, "backup", backup});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "SQLite " + store_ + " backed up to " + backup + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(backup + "-wal")) << "the copy is one file";
  EXPECT_EQ(Rows(backup), Rows(store_));
  EXPECT_EQ(Rows(backup).size(), 2u);

  // The call ends; a backup over the first one needs --force.
  for (int i = 1; i < 3; ++i)
    ASSERT_TRUE(running.SendUntilTaken(WirePacket('D', packets[i], 2 + i)));
  ASSERT_GE(running.ReadPacket(30000).size(), 10u);
  ASSERT_TRUE(running.Send(Ack()));
  ASSERT_TRUE(service.WaitForCount(": completed, registration ", 3, 10000));
  run = tool({"registrations", "--store", store_, "backup", backup});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "velko-tool registrations: cannot back up to " + backup +
                         ": it exists (--force replaces it)\n");
  EXPECT_EQ(Rows(backup).size(), 2u);
  run = tool({"registrations", "--store", store_, "backup", "--force", backup});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Rows(backup), Rows(store_));
  EXPECT_EQ(Rows(backup).size(), 3u);
  run = tool({"registrations", "--store", store_, "backup", store_, "--force"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Holds(run.err, ": it is the store itself")) << run.err;
  EXPECT_EQ(tool({"registrations", "--store", store_, "backup"}).status, 2);
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(backup).parent_path()))
    EXPECT_EQ(e.path().string(), backup) << "a copy left beside the backup";

  // Restore as the maker's guide says: the service stopped, the copy in the
  // store's place, the service started on it.
  service.Signal(SIGTERM);
  ASSERT_EQ(service.Wait(15000), 0) << service.Log();
  const auto before = Rows(store_);
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(store_ + end);
  fs::copy_file(backup, store_);
  ::chmod(store_.c_str(), 0600);
  ServiceProcess restored(Args());
  const int again = restored.Port();
  ASSERT_NE(again, 0) << restored.Log();
  EXPECT_TRUE(Holds(Register(again, "Four"), "first"));
  ASSERT_TRUE(restored.WaitForLog(": completed, registration 4 ", 10000)) << restored.Log();
  const auto after = Rows(store_);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(std::vector(after.begin(), after.begin() + 3), before);
  run = tool({"registrations", "--store", store_, "list"});
  EXPECT_EQ(run.status, 0);
  for (const char* last : {"One", "Two", "Three", "Four"})
    EXPECT_TRUE(Holds(run.out, std::string("Ada ") + last)) << run.out;
}

TEST_F(OperateTest, ALogFileRotatedWithCopytruncateGoesOnFromItsStart) {
  const std::string logrotate = "/usr/sbin/logrotate";
  ASSERT_TRUE(fs::exists(logrotate)) << "logrotate is installed by scripts/deps.sh test";
  const std::string folder = Temp("log");
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const std::string log = folder + "/velko-service.log";
  // Appended to, as a deployment's 2>> does.
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>>" + log, VELKO_SERVICE};
  for (const std::string& a : Args()) args.push_back(a);
  ServiceProcess service(args, {}, false, "/bin/sh");
  int port = 0;
  for (int waited = 0; waited < 10000 && port == 0; waited += 50) {
    const std::string text = ReadFile(log);
    const std::size_t at = text.find("listening on 127.0.0.1:");
    if (at != std::string::npos) port = std::atoi(text.c_str() + at + 23);
    if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(port, 0) << ReadFile(log);
  EXPECT_TRUE(Holds(Register(port, "One"), "first"));
  auto waitFor = [&](const std::string& text) {
    for (int waited = 0; waited < 10000; waited += 50) {
      if (Holds(ReadFile(log), text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(waitFor("session 1 from ")) << ReadFile(log);

  const std::string conf = Temp("logrotate.conf");
  WriteFile(conf, log + " {\n  copytruncate\n  rotate 3\n  missingok\n  nocompress\n}\n", 0644);
  const auto rotated = velko::test::RunTool(logrotate, {"-s", Temp("logrotate.state"), "-f", conf},
                                            {.limitMs = 30000});
  ASSERT_EQ(rotated.status, 0) << rotated.out << rotated.err;
  EXPECT_TRUE(Holds(ReadFile(log + ".1"), "session 1 from "));
  EXPECT_TRUE(Holds(Register(port, "Two"), "first"));
  ASSERT_TRUE(waitFor("session 2 from ")) << ReadFile(log);
  const std::string now = ReadFile(log);
  EXPECT_FALSE(Holds(now, "session 1 from "));
  EXPECT_EQ(now.find('\0'), std::string::npos) << "the log went on at its old length";
  EXPECT_TRUE(std::regex_search(
      now, std::regex(R"(^\d{4}-\d\d-\d\dT[\d:.]+Z info velko-service: session 2 from )")))
      << now;
}

}  // namespace
