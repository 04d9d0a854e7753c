// Arbitrary bytes as a per-user store file: reading must stay inside the
// text, what is read must be written as a file that reads back to the same
// values and is written again unchanged, and every value the text names
// must read the same from the first reading and from the rewritten file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile/Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velko::profile::Contents;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Contents read = Contents::Parse(text);
  const std::string written = read.Serialize();
  const Contents reread = Contents::Parse(written);
  if (reread.Serialize() != written) std::abort();

  // Each value name with the key it stands under, as the text spells them
  // (escaped ones included: they are simply names that may not exist).
  std::vector<std::pair<std::string, std::string>> values = {{"RegReminders", "Schedules"},
                                                             {"RegReminders", "TestVals"}};
  std::string key = "RegReminders";
  for (std::string_view rest = text; !rest.empty() && values.size() < 32;) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      key = line.substr(1, line.size() - 2);
    } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      values.emplace_back(key, line.substr(0, eq));
    }
  }
  for (const auto& [k, name] : values) {
    if (read.ReadText(k, name) != reread.ReadText(k, name)) std::abort();
    if (read.ReadBinary(k, name) != reread.ReadBinary(k, name)) std::abort();
  }

  // Values written into what was read survive the file form: any bytes,
  // under any key and name the store's users could give (not empty).
  const std::string lastKey = values.back().first.empty() ? "RegReminders" : values.back().first;
  const std::string lastName = values.back().second.empty() ? "TestVals" : values.back().second;
  Contents changed = read;
  changed.WriteBinary("RegReminders", "Schedules",
                      std::vector<std::uint8_t>(data, data + (size < 64 ? size : 64)));
  changed.WriteText(lastKey, lastName, text.substr(0, 64));
  const Contents back = Contents::Parse(changed.Serialize());
  if (back.ReadBinary("RegReminders", "Schedules") !=
          changed.ReadBinary("RegReminders", "Schedules") ||
      back.ReadText(lastKey, lastName) != changed.ReadText(lastKey, lastName)) {
    std::abort();
  }
  return 0;
}
