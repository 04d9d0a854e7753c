// Arbitrary bytes as a deployment settings file: reading must stay inside
// the text, every lookup of what it gives must work, and a file saved with
// CR LF line ends must read exactly like the same file with LF ends (an
// editor on another system may have written it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

  // What the programs ask for: the deployment settings and a few machine
  // settings.
  static constexpr std::string_view kAsked[] = {
      velko::settings::kTollFreeNumber,
      velko::settings::kDirectDialNumber,
      velko::settings::kDefaultDialNumber,
      velko::settings::kRegistrationEmailAddress,
      velko::settings::kRegistrationPostalAddress,
      velko::settings::kRegistrationFaxNumbers,
      velko::settings::kRegistrationWebAddress,
      velko::settings::kOrderWebAddress,
      velko::settings::kOrderTelephoneNumber,
      velko::settings::kNetworkUserId,
      velko::settings::kNetworkPassword,
      velko::settings::kNetworkServiceAddress,
      velko::settings::kNetworkScramblingKey,
      "TelephonyLibrary",
      "LineManager.ConnectTimeoutMs",
      "SerialDevice.COM1:",
  };
  for (std::string_view name : kAsked) (void)lf.Get(name);

  // Whatever stands before '=' on a line reads the same from both forms;
  // the first few are also read as the programs read values.
  int looked = 0;
  for (std::string_view rest = text; !rest.empty() && looked < 32;) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = TrimBlanks(line.substr(0, eq));
    const auto value = lf.Find(name);
    if (value != crlf.Find(name)) std::abort();
    if (looked++ < 8) {
      if (value && lf.Get(name, "fallback") != *value) std::abort();
      (void)lf.GetInt(name, 7);
      (void)lf.GetBool(name, true);
    }
  }
  return 0;
}
