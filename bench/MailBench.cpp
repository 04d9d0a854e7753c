// Registrations by mail through the real velko-service: how many mails a
// second it stores when a mail system hands them over by LMTP (on its
// Unix socket, over 1 and over 8 connections at once) and when it empties
// a Maildir of 10,000 and of 100,000 messages, with the service's peak
// memory for each (VmHWM of the service process itself, read before it
// is stopped; a child's ru_maxrss could carry its parent's peak). The
// memory should stay flat however large the Maildir: the figures say
// whether it did; nothing here checks a goal.
//
// Every message is a registration of its own buyer (no copies), and the
// store (a fresh SQLite file, every registration durable before its 250)
// is read back at the end: each run says whether every message was stored.
//
// Usage: bench_mail [--quick]   (--quick: 100 mails and Maildirs of 200 and
// 1,000, to check that everything works; its figures mean nothing)
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Net.h"
#include "service/store/RegistrationStore.h"
#include "tests/support/ServiceSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Mail(long n) {
  const std::string id = std::to_string(n);
  return "From: Buyer " + id + " <buyer" + id +
         "@example.org>\r\nTo: register@lumbervale.example\r\nSubject: Buyer" + id +
         " KVRA Registration\r\nMessage-ID: <" + id +
         ".bench@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
         "charset=UTF-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n>BeginFields\r\nMFGR:NDRW\r\n"
         "PROD:KVRA\r\nVERS:0305\r\nVRST:0100\r\nPRNM:Stonewarden Special Edition\r\n"
         "RgVr:W80521\r\nBlVr:W80612\r\nPCOD:PRKD771\r\nOEMM:Oxbrin\r\nFNAM:Buyer\r\nLNAM:" +
         id + "\r\nADD1:1 Main St\r\nCITY:Portland\r\nSTAT:OR\r\nZIPC:97208\r\nEMAL:buyer" + id +
         "@example.org\r\nPOPR:Retail\r\nCEXP:Expert\r\nOSY6:1\r\n>EndFields\r\n";
}

// The service's peak resident memory so far, in KB (0 when unknown).
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

long long StoredCount(const std::string& address) {
  std::string error;
  auto store = velko::service::OpenStore(address, velko::service::StoreOpen::kRead, &error);
  if (!store) return -1;
  long long n = 0;
  store->ForEach(
      false,
      [&](const velko::service::Registration&) {
        ++n;
        return true;
      },
      &error);
  return n;
}

// One LMTP connection delivering mails [from, to); false on any reply
// but 250.
bool DeliverOver(const std::string& socket, long from, long to) {
  std::string error;
  const int fd = velko::net::ConnectLocal(socket, &error);
  if (fd < 0) return false;
  std::string buffer;
  auto reply = [&]() {
    for (;;) {
      const std::size_t lf = buffer.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer.substr(0, lf + 1);
        buffer.erase(0, lf + 1);
        if (line.size() > 3 && line[3] == ' ') return line;
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) return std::string();
      char buf[4096];
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r <= 0) return std::string();
      buffer.append(buf, static_cast<std::size_t>(r));
    }
  };
  auto send = [&](const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  };
  bool ok = reply().rfind("220", 0) == 0 && send("LHLO bench\r\n") && reply().rfind("250", 0) == 0;
  for (long n = from; ok && n < to; ++n) {
    // Pipelined, as a mail system's LMTP client sends them.
    ok = send(
             "MAIL FROM:<bounce@example.org>\r\nRCPT "
             "TO:<register@lumbervale.example>\r\nDATA\r\n") &&
         reply().rfind("250", 0) == 0 && reply().rfind("250", 0) == 0 &&
         reply().rfind("354", 0) == 0 && send(Mail(n) + ".\r\n") && reply().rfind("250", 0) == 0;
  }
  send("QUIT\r\n");
  ::close(fd);
  return ok;
}

void LmtpRun(const std::string& work, long mails, int connections) {
  const std::string store = "sqlite:" + work + "/lmtp-" + std::to_string(connections) + ".sqlite";
  const std::string socket = work + "/lmtp.sock";
  fs::create_directories(work + "/scripts");
  velko::test::ServiceProcess service(
      {"--store", store, "--scripts", work + "/scripts", "--lmtp", socket});
  if (!service.WaitForLog("mail by LMTP on", 10000)) {
    std::printf("LMTP: the service did not start:\n%s\n", service.Log().c_str());
    return;
  }
  const auto start = Clock::now();
  std::atomic<bool> ok{true};
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&, c] {
      if (!DeliverOver(socket, mails * c / connections, mails * (c + 1) / connections)) ok = false;
    });
  }
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak = PeakKb(service.Pid());
  service.Signal(SIGTERM);
  service.Wait(30000);
  const long long stored = StoredCount(store);
  std::printf(
      "LMTP, %d connection%s: %ld mails in %.2f s, %.0f mails/s; service peak %ld KB; "
      "%s\n",
      connections, connections == 1 ? "" : "s", mails, seconds, mails / seconds, peak,
      ok && stored == mails ? "every mail stored" : ("STORED " + std::to_string(stored)).c_str());
}

// Whether new/ holds no message (reads its first names only).
bool Empty(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool empty = true;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

long MaildirRun(const std::string& work, long mails) {
  const std::string maildir = work + "/Maildir-" + std::to_string(mails);
  for (const char* sub : {"/new", "/cur", "/tmp"}) fs::create_directories(maildir + sub);
  for (long n = 0; n < mails; ++n) {
    std::ofstream(maildir + "/new/" + std::to_string(n) + ".bench.host", std::ios::binary)
        << Mail(1000000 + n);
  }
  const std::string store = "sqlite:" + work + "/maildir-" + std::to_string(mails) + ".sqlite";
  velko::test::ServiceProcess service(
      {"--store", store, "--scripts", work + "/scripts", "--maildir", maildir});
  const auto start = Clock::now();
  const auto limit = start + std::chrono::seconds(1800);
  while (!Empty(maildir + "/new") && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak = PeakKb(service.Pid());
  service.Signal(SIGTERM);
  service.Wait(30000);
  const long long stored = StoredCount(store);
  std::printf("Maildir of %ld: %.2f s, %.0f mails/s; service peak %ld KB; %s\n", mails, seconds,
              mails / seconds, peak,
              stored == mails ? "every mail stored" : ("STORED " + std::to_string(stored)).c_str());
  fs::remove_all(maildir);
  return stored == mails ? peak : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (argc > 1 && !quick) {
    std::fprintf(stderr, "usage: bench_mail [--quick]\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp ? tmp : "/tmp") + "/bench-mail-XXXXXX";
  if (!::mkdtemp(work.data())) return 1;
  fs::create_directories(work + "/scripts");
  const long mails = quick ? 100 : 2000;
  LmtpRun(work, mails, 1);
  LmtpRun(work, mails, 8);
  const long small = MaildirRun(work, quick ? 200 : 10000);
  const long large = MaildirRun(work, quick ? 1000 : 100000);
  if (small > 0 && large > 0) {
    std::printf("Maildir memory: %.2f x from the smaller to the larger folder\n",
                static_cast<double>(large) / small);
  }
  fs::remove_all(work);
  return small > 0 && large > 0 ? 0 : 1;
}
