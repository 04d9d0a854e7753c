// Metrics in Prometheus's text format (version 0.0.4): counters, gauges
// and histograms a registry holds and writes out for a scrape. Every
// figure may be changed from any thread; a scrape reads each one once, so
// a histogram's buckets, sum and count agree with each other.
//
//   ops::Registry registry;
//   ops::Counter& calls = registry.NewCounter("velko_calls_total", "Calls taken.");
//   calls.Add();
//   registry.Text();  // "# HELP velko_calls_total Calls taken.\n# TYPE ... counter\n..."
//
// A counter's name ends in _total; a family of counters has one label,
// whose values are written in the order they first came (those given at
// creation first, at 0).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velko::service::ops {

class Counter {
 public:
  void Add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class Gauge {
 public:
  void Add(int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Counters told apart by one label's value.
class CounterFamily {
 public:
  CounterFamily(std::string label, const std::vector<std::string>& values);
  // The counter of that label value, made at 0 on first use.
  Counter& With(const std::string& value);
  // The label values and counters in the order they came.
  std::vector<std::pair<std::string, uint64_t>> Values() const;
  const std::string& Label() const { return label_; }

 private:
  std::string label_;
  mutable std::mutex lock_;
  std::vector<std::string> order_;
  std::map<std::string, std::unique_ptr<Counter>> counters_;
};

// Observations counted into buckets by their upper bounds (each bucket
// counts what is at most its bound; +Inf is implied).
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);
  void Observe(double value);

  struct Reading {
    std::vector<double> bounds;
    std::vector<uint64_t> cumulative;  // one per bound, then +Inf
    double sum = 0;
    uint64_t count = 0;
  };
  Reading Read() const;

 private:
  std::vector<double> bounds_;
  mutable std::mutex lock_;
  std::vector<uint64_t> counts_;  // per bucket, +Inf last
  double sum_ = 0;
};

class Registry {
 public:
  Counter& NewCounter(const std::string& name, const std::string& help);
  CounterFamily& NewCounterFamily(const std::string& name, const std::string& help,
                                  const std::string& label,
                                  const std::vector<std::string>& values = {});
  Gauge& NewGauge(const std::string& name, const std::string& help);
  Histogram& NewHistogram(const std::string& name, const std::string& help,
                          std::vector<double> bounds);

  // Every metric in the order made, in the text format.
  std::string Text() const;

 private:
  struct Entry {
    std::string name, help, type;
    std::function<void(const std::string& name, std::string* out)> write;
  };
  std::deque<Entry> entries_;
  std::deque<Counter> counters_;
  std::deque<Gauge> gauges_;
  std::deque<std::unique_ptr<CounterFamily>> families_;
  std::deque<std::unique_ptr<Histogram>> histograms_;
};

// The content type of a scrape's answer.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label value as the text format writes it between quotes.
std::string EscapeLabelValue(const std::string& value);

}  // namespace velko::service::ops
