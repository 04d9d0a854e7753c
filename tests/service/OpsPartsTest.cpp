// The service's operating parts on their own: the notification queue (its
// bound, its pauses between tries, what ends a delivery), the addresses a
// notification or the metrics may use, a histogram's buckets in the text
// format, and the two forms of a log line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/ops/Log.h"
#include "service/ops/Metrics.h"
#include "service/ops/MetricsServer.h"
#include "service/ops/Webhook.h"

namespace ops = velko::service::ops;
using Clock = std::chrono::steady_clock;

namespace {

// A notifier whose tries a test answers: each try takes the next status
// of `answers` (the last one again when they run out), and waits while
// `held` is set.
class FakeReceiver {
 public:
  explicit FakeReceiver(std::vector<int> answers) : answers_(std::move(answers)) {}

  ops::Notifier::Attempt Answer(const ops::Notifier::Delivery& d) {
    std::unique_lock<std::mutex> lock(lock_);
    ++entered_;
    released_.wait(lock, [this] { return !held_; });
    tries_.push_back({d.id, Clock::now()});
    const int status = answers_[std::min(tries_.size(), answers_.size()) - 1];
    return {status, status ? "" : "Connection"};
  }
  void Hold(bool held) {
    std::lock_guard<std::mutex> lock(lock_);
    held_ = held;
    released_.notify_all();
  }
  // Tries begun, held or not.
  int Entered() {
    std::lock_guard<std::mutex> lock(lock_);
    return entered_;
  }
  std::vector<std::pair<std::string, Clock::time_point>> Tries() {
    std::lock_guard<std::mutex> lock(lock_);
    return tries_;
  }

 private:
  std::mutex lock_;
  std::condition_variable released_;
  bool held_ = false;
  int entered_ = 0;
  std::vector<int> answers_;
  std::vector<std::pair<std::string, Clock::time_point>> tries_;
};

struct Counted {
  std::mutex lock;
  std::map<std::string, int> results;
  std::vector<std::string> lines;
  int Of(const std::string& r) {
    std::lock_guard<std::mutex> l(lock);
    return results[r];
  }
};

std::unique_ptr<ops::Notifier> MakeNotifier(FakeReceiver* receiver, Counted* counted,
                                            ops::Notifier::Limits limits) {
  return std::make_unique<ops::Notifier>(
      ops::WebhookConfig{"https://maker.example/hook", "secret"}, limits,
      [counted](ops::Level, const std::string& line) {
        std::lock_guard<std::mutex> l(counted->lock);
        counted->lines.push_back(line);
      },
      [counted](const char* result) {
        std::lock_guard<std::mutex> l(counted->lock);
        ++counted->results[result];
      },
      [receiver](const ops::WebhookConfig&, const ops::Notifier::Delivery& d, int) {
        return receiver->Answer(d);
      });
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Notifier, AFullQueueDropsANewDeliveryAtOnceAndNeverWaits) {
  FakeReceiver receiver({200});
  Counted counted;
  ops::Notifier::Limits limits;
  limits.queue = 2;
  auto notifier = MakeNotifier(&receiver, &counted, limits);
  receiver.Hold(true);  // the receiver hangs
  notifier->Start();
  ASSERT_TRUE(notifier->Notify({"1", "{}"}));
  ASSERT_TRUE(WaitUntil([&] { return notifier->Waiting() == 1; }, 2000));
  const auto before = Clock::now();
  EXPECT_TRUE(notifier->Notify({"2", "{}"}));
  EXPECT_FALSE(notifier->Notify({"3", "{}"}));
  EXPECT_FALSE(notifier->Notify({"4", "{}"}));
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(200)) << "a call waited on the queue";
  EXPECT_EQ(counted.Of("dropped"), 2);
  {
    std::lock_guard<std::mutex> l(counted.lock);
    // One line for the drops, not one each.
    ASSERT_EQ(counted.lines.size(), 1u);
    EXPECT_EQ(counted.lines[0], "notification 3 dropped: the queue is full (2 waiting)");
  }
  receiver.Hold(false);
  ASSERT_TRUE(WaitUntil([&] { return counted.Of("sent") == 2; }, 2000));
  notifier->Stop(1000);
  EXPECT_EQ(receiver.Tries().size(), 2u);
}

TEST(Notifier, AReceiverThatFailsIsTriedAgainAfterPausesThatDouble) {
  struct Row {
    const char* name;
    std::vector<int> answers;
    int tries;           // made in all
    const char* result;  // counted once
  };
  const Row rows[] = {
      {"sent on the third try", {503, 0, 200}, 3, "sent"},
      {"too many requests, then sent", {429, 200}, 2, "sent"},
      {"a refusal is final", {403}, 1, "refused"},
      {"out of tries", {0}, 4, "failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeReceiver receiver(row.answers);
    Counted counted;
    ops::Notifier::Limits limits;
    limits.tries = 4;
    limits.firstPauseMs = 40;
    limits.longestPauseMs = 100;
    auto notifier = MakeNotifier(&receiver, &counted, limits);
    notifier->Start();
    ASSERT_TRUE(notifier->Notify({"7", "{}"}));
    ASSERT_TRUE(WaitUntil([&] { return counted.Of(row.result) == 1; }, 5000));
    notifier->Stop(0);
    const auto tries = receiver.Tries();
    ASSERT_EQ(tries.size(), static_cast<std::size_t>(row.tries));
    // 40 ms, then 80, then at most 100.
    const int pauses[] = {40, 80, 100};
    for (std::size_t i = 1; i < tries.size(); ++i) {
      EXPECT_EQ(tries[i].first, "7");
      EXPECT_GE(tries[i].second - tries[i - 1].second, std::chrono::milliseconds(pauses[i - 1]))
          << "try " << i + 1;
    }
    int total = 0;
    for (const char* r : {"sent", "refused", "failed", "dropped"}) total += counted.Of(r);
    EXPECT_EQ(total, 1);
  }
}

TEST(Notifier, StoppingGivesEachWaitingDeliveryALastTryAndDropsWhatTimeDoesNotAllow) {
  FakeReceiver receiver({0, 200});
  Counted counted;
  ops::Notifier::Limits limits;
  limits.firstPauseMs = 60000;  // a retry would come long after the stop
  auto notifier = MakeNotifier(&receiver, &counted, limits);
  notifier->Start();
  ASSERT_TRUE(notifier->Notify({"1", "{}"}));
  ASSERT_TRUE(WaitUntil([&] { return receiver.Tries().size() == 1; }, 2000));
  notifier->Stop(2000);
  EXPECT_EQ(receiver.Tries().size(), 2u);
  EXPECT_EQ(counted.Of("sent"), 1);
  EXPECT_FALSE(notifier->Notify({"2", "{}"})) << "taken after the stop";

  // No time left: nothing tried, each one counted as dropped.
  FakeReceiver never({200});
  Counted dropped;
  auto late = MakeNotifier(&never, &dropped, {});
  never.Hold(true);
  late->Start();
  ASSERT_TRUE(late->Notify({"1", "{}"}));
  ASSERT_TRUE(late->Notify({"2", "{}"}));
  ASSERT_TRUE(WaitUntil([&] { return never.Entered() == 1; }, 2000));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    never.Hold(false);
  });
  late->Stop(0);
  release.join();
  EXPECT_EQ(dropped.Of("dropped") + dropped.Of("sent"), 2);
  EXPECT_EQ(dropped.Of("dropped"), 1) << "the one on its way is sent, the waiting one dropped";
}

TEST(WebhookAddress, HttpsAnywhereAndPlainHttpOnlyToThisMachine) {
  const std::pair<const char*, const char*> rows[] = {
      {"https://register.lumbervale.example/hook?k=1", ""},
      {"https://[2001:db8::1]:8443/hook", ""},
      {"http://127.0.0.1:8080/hook", ""},
      {"http://localhost/hook", ""},
      {"http://[::1]:9/", ""},
      {"http://192.0.2.7/hook", "is http:// to another machine"},
      {"http://127.0.0.1.example.com/hook", "is http:// to another machine"},
      {"ftp://maker.example/", "is not https://HOST/PATH"},
      {"https://user:pw@maker.example/", "holds a user or password"},
      {"https:///hook", "names no host"},
      {"https://maker.example:0/", "has no port number"},
      {"https://maker.example:99999/", "has no port number"},
      {"https://maker example/", "holds a blank"},
  };
  for (const auto& [url, fault] : rows) {
    SCOPED_TRACE(url);
    std::string error;
    const bool ok = ops::CheckWebhookUrl(url, &error);
    EXPECT_EQ(ok, *fault == 0) << error;
    if (*fault) {
      EXPECT_NE(error.find(fault), std::string::npos) << error;
    }
  }
}

TEST(MetricsAddress, APortAloneIsOnTheLoopbackAddress) {
  struct Row {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const Row rows[] = {
      {"9301", true, "127.0.0.1", 9301}, {"0.0.0.0:9301", true, "0.0.0.0", 9301},
      {"[::1]:0", true, "::1", 0},       {"localhost:65535", true, "localhost", 65535},
      {"65536", false, "", 0},           {"::1:9301", false, "", 0},
      {":9301", false, "", 0},           {"host:", false, "", 0},
      {"[::1]9301", false, "", 0},       {"93o1", false, "", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string host;
    int port = -1;
    ASSERT_EQ(ops::ParseMetricsAddress(r.text, &host, &port), r.ok);
    if (r.ok) {
      EXPECT_EQ(host, r.host);
      EXPECT_EQ(port, r.port);
    }
  }
}

TEST(MetricsText, HistogramBucketsCountWhatIsAtMostTheirBoundAndLabelsAreEscaped) {
  ops::Registry registry;
  ops::Histogram& h =
      registry.NewHistogram("t_seconds", "Time.\nSecond line \\ here.", {0.0025, 1, 2.5, 300});
  for (double v : {0.5, 1.0, 3.0, 1000.0}) h.Observe(v);
  ops::CounterFamily& f = registry.NewCounterFamily("t_total", "Things.", "why", {"b"});
  f.With("a\"b\\c\nd").Add(3);
  EXPECT_EQ(registry.Text(),
            "# HELP t_seconds Time.\\nSecond line \\\\ here.\n"
            "# TYPE t_seconds histogram\n"
            "t_seconds_bucket{le=\"0.0025\"} 0\n"
            "t_seconds_bucket{le=\"1\"} 2\n"
            "t_seconds_bucket{le=\"2.5\"} 2\n"
            "t_seconds_bucket{le=\"300\"} 3\n"
            "t_seconds_bucket{le=\"+Inf\"} 4\n"
            "t_seconds_sum 1004.5\n"
            "t_seconds_count 4\n"
            "# HELP t_total Things.\n"
            "# TYPE t_total counter\n"
            "t_total{why=\"b\"} 0\n"
            "t_total{why=\"a\\\"b\\\\c\\nd\"} 3\n");
}

TEST(LogLine, TheJournalsLevelPrefixOrTheTimeAndTheLevelsWordOnEveryLine) {
  const std::string time = "2025-03-04T05:06:07.089Z";
  EXPECT_EQ(ops::FormatLines(ops::LogFormat::kJournal, ops::Level::kError, "not started", time),
            "<3>velko-service: not started\n");
  EXPECT_EQ(ops::FormatLines(ops::LogFormat::kTime, ops::Level::kNotice, "one\ntwo\n", time),
            time + " notice velko-service: one\n" + time + " notice velko-service: two\n");
  EXPECT_EQ(ops::FormatLines(ops::LogFormat::kJournal, ops::Level::kInfo, "", time),
            "<6>velko-service: \n");
  ops::LogFormat format = ops::LogFormat::kAuto;
  EXPECT_TRUE(ops::ParseLogFormat("journal", &format));
  EXPECT_EQ(format, ops::LogFormat::kJournal);
  EXPECT_FALSE(ops::ParseLogFormat("syslog", &format));
}

}  // namespace
