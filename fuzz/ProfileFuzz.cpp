// Arbitrary bytes as a per-user store file: reading must stay inside the
// text; what is read, with two values written into it as the store's users
// write them (any bytes, under a key and a name the text gives), must be
// written as a file that reads back to the same values and is written again
// unchanged.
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
  Contents contents = Contents::Parse(text);

  // Each value name with the key it stands under, as the text spells them
  // (escaped ones included: they are simply names that may not exist).
  std::vector<std::pair<std::string_view, std::string_view>> values = {
      {"RegReminders", "Schedules"}, {"RegReminders", "TestVals"}};
  std::string_view key = "RegReminders";
  for (std::string_view rest = text; !rest.empty() && values.size() < 8;) {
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

  // The users' keys and names are never empty.
  auto last = values.back();
  if (last.first.empty()) last.first = "RegReminders";
  if (last.second.empty()) last.second = "TestVals";
  values.push_back(last);
  contents.WriteBinary("RegReminders", "Schedules",
                       std::vector<std::uint8_t>(data, data + (size < 64 ? size : 64)));
  contents.WriteText(last.first, last.second, text.substr(0, 64));

  const std::string written = contents.Serialize();
  const Contents reread = Contents::Parse(written);
  if (reread.Serialize() != written) std::abort();
  for (const auto& [k, name] : values) {
    // A value is text or binary: a text one found in both is the same kind.
    const auto found = contents.ReadText(k, name);
    if (found != reread.ReadText(k, name)) std::abort();
    if (!found && contents.ReadBinary(k, name) != reread.ReadBinary(k, name)) std::abort();
  }
  return 0;
}
