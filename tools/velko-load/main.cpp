// velko-load: a crowd of callers for a running velko-service, written from
// the wire format (see Crowd.h). Each call sends a registration whose last
// name is "Caller N"; the summary says how many completed, how fast, and
// why the others did not.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "product/ProgramInfo.h"
#include "tools/velko-load/Crowd.h"
#include "tools/velko-load/Wire.h"

namespace {

const char* kUsage =
    "Usage: velko-load --connect HOST:PORT [--connect HOST:PORT]... [--calls N]\n"
    "                  [--concurrent N] [--baud N] [--ramp MS] [--timeout SECONDS]\n"
    "Calls a registration service with a crowd of callers that speak the\n"
    "packet exchange from the wire format: N calls in all (default 1), so\n"
    "many at once (default 1), on a line of that many baud (default 0: no\n"
    "pacing); the first calls start spread over MS milliseconds (default 0).\n"
    "Addresses are taken in turn. Exits 0 when every call completed.\n";

// Accepts text only when strtol consumes all of it, so "12x" and an empty string fail, as does a
// value under `lowest`. *out is left untouched on failure.
bool Number(const char* text, long lowest, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < lowest) return false;
  *out = v;
  return true;
}

// Splits an address into host and port, writing *out only when both parts pass. Brackets set off
// an IPv6 host from its port: "[::1]:7000" has "]:" at index 4, giving host "::1" and port "7000".
// Without brackets the last colon is the divider.
bool ParseTarget(const std::string& text, velko::load::Target* out) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  long p = 0;
  // Number runs before the upper limit is tested, because it is what fills p.
  if (host.empty() || !Number(port.c_str(), 1, &p) || p > 65535) return false;
  out->host = host;
  out->port = static_cast<int>(p);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = velko::product::AnswerVersion(argc, argv, "velko-load"); answered >= 0)
    return answered;
  velko::load::CrowdOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "velko-load: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    const char* v = argv[++i];
    long n = 0;
    if (a == "--connect") {
      velko::load::Target t;
      if (!ParseTarget(v, &t)) {
        std::fprintf(stderr, "velko-load: not HOST:PORT: %s\n", v);
        return 2;
      }
      options.targets.push_back(t);
    } else if ((a == "--calls" || a == "--concurrent") && Number(v, 1, &n)) {
      (a == "--calls" ? options.calls : options.concurrent) = static_cast<int>(n);
    } else if (a == "--baud" && Number(v, 0, &n)) {
      options.baud = n;
    } else if (a == "--ramp" && Number(v, 0, &n)) {
      options.rampSeconds = static_cast<double>(n) / 1000.0;
    } else if (a == "--timeout" && Number(v, 1, &n)) {
      options.callTimeoutMs = static_cast<int>(n * 1000);
    } else {
      std::fprintf(stderr, "velko-load: bad option %s %s\n%s", a.c_str(), v, kUsage);
      return 2;
    }
  }
  if (options.targets.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  velko::load::RaiseDescriptorLimit();
  options.plan = [](int index) {
    velko::load::CallPlan plan;
    plan.packets = velko::load::RegistrationPackets(
        velko::load::SampleRegistration("Load", "Caller " + std::to_string(index)));
    return plan;
  };
  const velko::load::CrowdReport report = velko::load::RunCrowd(options);
  if (!report.error.empty()) {
    std::fprintf(stderr, "velko-load: %s\n", report.error.c_str());
    return 1;
  }
  std::vector<double> times;
  std::map<std::string, int> failures;
  for (const velko::load::CallResult& r : report.calls) {
    if (r.completed) {
      times.push_back(r.seconds);
    } else {
      ++failures[r.failure];
    }
  }
  std::printf(
      "%zu of %d calls completed in %.2f s: %.1f a second; median %.3f s, "
      "99th percentile %.3f s\n",
      times.size(), options.calls, report.wallSeconds,
      report.wallSeconds > 0 ? static_cast<double>(times.size()) / report.wallSeconds : 0.0,
      velko::load::Quantile(times, 0.5), velko::load::Quantile(times, 0.99));
  for (const auto& [why, count] : failures) std::printf("%d failed: %s\n", count, why.c_str());
  return failures.empty() ? 0 : 1;
}
