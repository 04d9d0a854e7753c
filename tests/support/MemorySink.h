// An output sink that keeps every byte written to it, for the tests of
// whatever writes a status line, a trace or a hex dump. Plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/Clock.h"
#include "formats/OutputSink.h"

namespace velko::test {

class MemorySink : public formats::OutputSink {
 public:
  void Clear() override {
    text.clear();
    ++clears;
  }
  void Output(const void* bytes, int count) override {
    text.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
    if (stampClock) stamps.push_back(stampClock->NowMs());
  }
  // The text split at "\r\n" (a last line without one included).
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) {
        if (start < text.size()) out.push_back(text.substr(start));
        return out;
      }
      out.push_back(text.substr(start, end - start));
      start = end + 2;
    }
  }
  bool Has(const std::string& line) const {
    for (const auto& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }

  std::string text;
  int clears = 0;  // calls of Clear
  // When set, every Output is stamped with this clock's time.
  formats::Clock* stampClock = nullptr;
  std::vector<int64_t> stamps;
};

}  // namespace velko::test
