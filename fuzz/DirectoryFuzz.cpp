// Feeds arbitrary bytes to the directory loader, then walks every entry and
// fills all three levels for the first row's country and city.
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/AccessNumberDirectory.h"

using namespace velko::formats;

namespace {
class CountingList : public AccessNumberList {
 public:
  void ResetContent() override { total = 0; }
  void AddString(const char* text) override { total += std::strlen(text) + 1; }
  size_t total = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AccessNumberDirectory dir(reinterpret_cast<const char*>(data), size);
  CountingList list;
  for (int level = 0; level < 3; ++level) dir.Fill(level, 0, nullptr, nullptr, &list);
  if (const AccessNumberEntry* e = dir.Entry(0)) {
    for (int level = 0; level < 3; ++level) dir.Fill(level, 0, e->country, e->city, &list);
  }
  // A line handed in directly, as the method page never does.
  std::vector<char> line(data, data + size);
  line.push_back('\0');
  dir.ParseLine(line.data());
  return 0;
}
