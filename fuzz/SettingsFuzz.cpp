// Arbitrary bytes as a deployment settings file: reading must stay inside
// the text, every lookup of what it gives must work, and a file saved with
// CR LF line ends must read exactly like the same file with LF ends (an
// editor on another system may have written it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/Settings.h"

namespace {

using velko::settings::Settings;

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Settings lf = Settings::Parse(text);
  std::string crlfText;
  crlfText.reserve(size + size / 4);
  for (std::string_view rest = text;;) {
    const std::size_t end = rest.find('\n');
    crlfText.append(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    crlfText.append("\r\n");
    rest.remove_prefix(end + 1);
  }
  const Settings crlf = Settings::Parse(crlfText);

  // The names worth asking for: the deployment settings, a few machine
  // settings, and whatever stands before '=' on a line of the text.
  std::vector<std::string> names = {
      std::string(velko::settings::kTollFreeNumber),
      std::string(velko::settings::kDirectDialNumber),
      std::string(velko::settings::kDefaultDialNumber),
      std::string(velko::settings::kRegistrationEmailAddress),
      std::string(velko::settings::kRegistrationPostalAddress),
      std::string(velko::settings::kRegistrationFaxNumbers),
      std::string(velko::settings::kRegistrationWebAddress),
      std::string(velko::settings::kOrderWebAddress),
      std::string(velko::settings::kOrderTelephoneNumber),
      std::string(velko::settings::kNetworkUserId),
      std::string(velko::settings::kNetworkPassword),
      std::string(velko::settings::kNetworkServiceAddress),
      std::string(velko::settings::kNetworkScramblingKey),
      "TelephonyLibrary",
      "LineManager.ConnectTimeoutMs",
      "SerialDevice.COM1:",
  };
  const std::size_t known = names.size();
  for (std::string_view rest = text; !rest.empty() && names.size() < known + 32;) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) names.emplace_back(TrimBlanks(line.substr(0, eq)));
  }

  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto value = lf.Find(names[i]);
    if (value != crlf.Find(names[i])) std::abort();
    if (i >= known && i < known + 8) {
      // What the programs do with the values they read.
      if (value && lf.Get(names[i], "fallback") != *value) std::abort();
      (void)lf.GetInt(names[i], 7);
      (void)lf.GetBool(names[i], true);
    }
  }
  return 0;
}
