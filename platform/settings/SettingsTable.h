// Every setting of the deployment settings file, in one table: its name,
// the form of its value, its built-in default and what it does. Settings
// take their built-in defaults from it (DefaultValue in Settings.h), the
// manual page velko.conf(5) is made from it, and a test holds it to the
// names the code reads and the defaults the code falls back on. A name with a part in capitals
// after its last dot stands for a family: Telephony.Route.NUMBER, SerialDevice.COMn.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velko::settings {

struct SettingInfo {
  std::string_view section;  // the part of the manual page it is listed in
  std::string_view name;
  std::string_view value;     // the form of the value: "NUMBER", "1|0", "ADDRESS", ...
  std::string_view fallback;  // the value taken when the file gives none; empty: none
  std::string_view meaning;
  // Where the program decides the default itself (the service's options,
  // whose log says where a value came from): what the manual says of it.
  std::string_view decided = {};
};

// The table, in the order of the manual page.
std::span<const SettingInfo> AllSettings();
// The entry of `name`, or nullptr (a family's members have none).
const SettingInfo* FindSetting(std::string_view name);

// The built-in default of a setting as the manual shows it: DefaultValue
// where there is one, else what the table says the program decides.
std::string DefaultText(const SettingInfo& setting);

}  // namespace velko::settings
