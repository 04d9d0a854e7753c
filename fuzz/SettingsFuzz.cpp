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
  crlfText.reserve(size + size / 8);
  for (char c : text) {
    if (c == '\n') crlfText += '\r';
    crlfText += c;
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
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos && names.size() < 64) {
      names.emplace_back(TrimBlanks(line.substr(0, eq)));
    }
  }

  for (const std::string& name : names) {
    const auto value = lf.Find(name);
    if (value != crlf.Find(name)) std::abort();
    if (value && lf.Get(name, "fallback") != *value) std::abort();
    (void)lf.GetInt(name, 7);
    (void)lf.GetBool(name, true);
  }
  return 0;
}
