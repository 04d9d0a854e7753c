#include "bench/StoreFiller.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace velko::bench {
namespace {

const char* const kFirst[] = {"Ada", "Alan", "Grace", "Edsger", "Barbara", "Donald", "Frances",
                              "John", "Margaret", "Ken", "Radia", "Niklaus", "Hedy", "Dennis",
                              "Karen", "Tim"};
const char* const kLast[] = {"Lovelace", "Turing", "Hopper", "Dijkstra", "Liskov", "Knuth",
                             "Allen", "Backus", "Hamilton", "Thompson", "Perlman", "Wirth",
                             "Lamarr", "Ritchie", "Jones", "Berners"};
const char* const kCompanies[] = {"Analytical Engines", "Bletchley Works", "Cobol Systems",
                                  "Dutch Semaphores", "Hamilton Flight", "Oxbrin Partners",
                                  "Riverside Print", "Northwind Traders"};
const char* const kCountries[] = {"USA", "Canada", "United Kingdom", "Germany", "France",
                                  "Netherlands", "Sweden", "Japan", "Australia", "Brazil"};

std::string Day(int64_t secondsSince1970) {
  const std::time_t t = static_cast<std::time_t>(secondsSince1970);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

int64_t LastSecond(const FillPlan& plan) {
  std::tm tm{};
  strptime((plan.lastDay + "T23:59:59").c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

velko::service::Registration MadeUp(int64_t i, const FillPlan& plan) {
  // A copy is the one before it again, a few seconds later.
  const bool copy = plan.copyEvery > 0 && i > 0 && i % plan.copyEvery == 0;
  const int64_t who = copy ? i - 1 : i;
  const int64_t span = int64_t{plan.days} * 86400;
  const int64_t first = LastSecond(plan) - span + 1;
  const int64_t at = first + (plan.count > 1 ? i * (span - 1) / (plan.count - 1) : 0);
  auto pick = [&](const auto& list, int64_t salt) {
    const std::size_t n = std::size(list);
    return list[static_cast<std::size_t>((who * 7919 + salt * 104729) % static_cast<int64_t>(n))];
  };
  velko::service::Registration r;
  r.receivedUtc = Day(at);
  const bool mail = who % 3 == 1;
  r.channel = mail ? velko::service::kChannelEmail : velko::service::kChannelModem;
  r.recordType = who % 5 == 4 ? "Order" : "Register";
  r.manufacturer = "NDRW";
  r.product = who % 7 == 3 ? "ZZTP" : "KVRA";
  const std::string first_name = pick(kFirst, 1), last = pick(kLast, 2);
  const std::string email = first_name + "." + last + std::to_string(who) + "@example.com";
  r.peer = mail ? "LMTP" : "127.0.0.1:" + std::to_string(40000 + who % 20000);
  if (mail) {
    r.sender = email;
    r.messageId = "fill-" + std::to_string(i) + "@example.com";
  }
  r.typeRecords = {{"TYPE", r.recordType}};
  r.productRecords = {{"MFGR", "NDRW"}, {"PROD", r.product}, {"VERS", "0305"},
                      {"PRNM", "Stonewarden Special Edition"}};
  r.fields = {{"FNAM", first_name},
              {"LNAM", last},
              {"COMP", pick(kCompanies, 3)},
              {"ADD1", std::to_string(who % 900 + 1) + " Main Street"},
              {"CITY", "Springfield"},
              {"CTRY", pick(kCountries, 4)},
              {"EMAL", email},
              {"PHON", "555-" + std::to_string(1000 + who % 9000)},
              {"SRNU", "SN" + std::to_string(100000 + who)},
              {"PCOD", "PRKD771"}};
  r.reply = std::string("TCMD\0\0\0\x0e____SetFinish\0", 22);
  r.replyScript = "thank-you.reply";
  r.outcome = velko::service::kOutcomeCompleted;
  return r;
}

bool FillStore(velko::service::RegistrationStore* store, const FillPlan& plan, std::string* error,
               const std::function<void(int64_t)>& progress) {
  std::atomic<int64_t> next{0}, done{0};
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::vector<std::thread> threads;
  for (int t = 0; t < std::max(1, plan.threads); ++t) {
    threads.emplace_back([&] {
      for (int64_t i = next++; i < plan.count && !failed; i = next++) {
        std::string why;
        if (store->Add(MadeUp(i, plan), &why) == 0) {
          std::lock_guard<std::mutex> lock(errorLock);
          if (error && !failed) *error = why;
          failed = true;
        }
        const int64_t n = ++done;
        if (progress && n % 10000 == 0) progress(n);
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failed) return false;
  for (int k = 0; k < plan.keptAside; ++k) {
    velko::service::KeptAside m;
    m.receivedUtc = Day(LastSecond(plan) - k * 3600);
    m.source = "LMTP";
    m.sender = "someone" + std::to_string(k) + "@example.com";
    m.messageId = "refused-" + std::to_string(k) + "@example.com";
    m.reason = "the field block has no end line";
    m.raw = "From: " + m.sender + "\r\nSubject: Registration\r\n\r\n>BeginFields\r\nFNAM:Hedy\r\n" +
            "LNAM:Lamar\r\nCTRY:Austrla\r\nEMAL:" + m.sender + "\r\n";
    if (store->KeepAside(m, error) == 0) return false;
  }
  // A few calls a day, one of them failed.
  for (int d = 0; d < std::min(plan.days, 30); ++d) {
    const std::string day = Day(LastSecond(plan) - int64_t{d} * 86400).substr(0, 10);
    for (int c = 0; c < 9; ++c) {
      if (!store->CountCall(day, velko::service::kOutcomeCompleted, error)) return false;
    }
    if (!store->CountCall(day, d % 2 ? "aborted at the field packet" : "refused the record type "
                                                                        "packet",
                          error))
      return false;
  }
  return true;
}

}  // namespace velko::bench
