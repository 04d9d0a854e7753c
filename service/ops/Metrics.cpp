#include "service/ops/Metrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace velko::service::ops {
namespace {

// A number as the text format takes it: whole numbers without a point or
// an exponent, others in the shortest form that reads back the same,
// infinities as +Inf and -Inf.
std::string Number(double v) {
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (std::isnan(v)) return "NaN";
  char text[40];
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
  }
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

std::string EscapeHelp(const std::string& help) {
  std::string out;
  for (char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

CounterFamily::CounterFamily(std::string label, const std::vector<std::string>& values)
    : label_(std::move(label)) {
  for (const std::string& v : values) With(v);
}

Counter& CounterFamily::With(const std::string& value) {
  std::lock_guard<std::mutex> lock(lock_);
  auto [it, added] = counters_.try_emplace(value);
  if (added) {
    it->second = std::make_unique<Counter>();
    order_.push_back(value);
  }
  return *it->second;
}

std::vector<std::pair<std::string, uint64_t>> CounterFamily::Values() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::pair<std::string, uint64_t>> out;
  for (const std::string& v : order_) out.emplace_back(v, counters_.at(v)->Value());
  return out;
}

Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), counts_(bounds_.size() + 1, 0) {}

void Histogram::Observe(double value) {
  std::size_t i = 0;
  while (i < bounds_.size() && value > bounds_[i]) ++i;
  std::lock_guard<std::mutex> lock(lock_);
  ++counts_[i];
  sum_ += value;
}

Histogram::Reading Histogram::Read() const {
  Reading r;
  r.bounds = bounds_;
  std::lock_guard<std::mutex> lock(lock_);
  uint64_t running = 0;
  for (uint64_t c : counts_) {
    running += c;
    r.cumulative.push_back(running);
  }
  r.count = running;
  r.sum = sum_;
  return r;
}

Counter& Registry::NewCounter(const std::string& name, const std::string& help) {
  Counter& c = counters_.emplace_back();
  entries_.push_back({name, help, "counter", [&c](const std::string& n, std::string* out) {
                        *out += n + " " + std::to_string(c.Value()) + "\n";
                      }});
  return c;
}

CounterFamily& Registry::NewCounterFamily(const std::string& name, const std::string& help,
                                          const std::string& label,
                                          const std::vector<std::string>& values) {
  CounterFamily& f = *families_.emplace_back(std::make_unique<CounterFamily>(label, values));
  entries_.push_back({name, help, "counter", [&f](const std::string& n, std::string* out) {
                        for (const auto& [value, count] : f.Values()) {
                          *out += n + "{" + f.Label() + "=\"" + EscapeLabelValue(value) + "\"} " +
                                  std::to_string(count) + "\n";
                        }
                      }});
  return f;
}

Gauge& Registry::NewGauge(const std::string& name, const std::string& help) {
  Gauge& g = gauges_.emplace_back();
  entries_.push_back({name, help, "gauge", [&g](const std::string& n, std::string* out) {
                        *out += n + " " + std::to_string(g.Value()) + "\n";
                      }});
  return g;
}

Histogram& Registry::NewHistogram(const std::string& name, const std::string& help,
                                  std::vector<double> bounds) {
  Histogram& h = *histograms_.emplace_back(std::make_unique<Histogram>(std::move(bounds)));
  entries_.push_back(
      {name, help, "histogram", [&h](const std::string& n, std::string* out) {
         const Histogram::Reading r = h.Read();
         for (std::size_t i = 0; i <= r.bounds.size(); ++i) {
           const std::string le = i < r.bounds.size() ? Number(r.bounds[i]) : std::string("+Inf");
           *out += n + "_bucket{le=\"" + le + "\"} " + std::to_string(r.cumulative[i]) + "\n";
         }
         *out += n + "_sum " + Number(r.sum) + "\n";
         *out += n + "_count " + std::to_string(r.count) + "\n";
       }});
  return h;
}

std::string Registry::Text() const {
  std::string out;
  for (const Entry& e : entries_) {
    out += "# HELP " + e.name + " " + EscapeHelp(e.help) + "\n";
    out += "# TYPE " + e.name + " " + e.type + "\n";
    e.write(e.name, &out);
  }
  return out;
}

}  // namespace velko::service::ops
