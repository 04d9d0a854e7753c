// Every setting of the deployment settings file, in one table: its name,
// the form of its value, its built-in default and what it does. The
// manual page velko.conf(5) is made from it, and a test holds it to the
// names the code reads. A name with a part in capitals after its last dot
// stands for a family: Telephony.Route.NUMBER, SerialDevice.COMn.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velko::settings {

struct SettingInfo {
  std::string_view section;  // the part of the manual page it is listed in
  std::string_view name;
  std::string_view value;     // the form of the value: "NUMBER", "1|0", "ADDRESS", ...
  std::string_view fallback;  // the built-in default as text; empty: none (or below)
  std::string_view meaning;
};

// The table, in the order of the manual page.
std::span<const SettingInfo> AllSettings();

// The built-in default of a setting as the manual shows it: the product's
// default (DefaultValue) where it has one, else the table's text.
std::string DefaultText(const SettingInfo& setting);

}  // namespace velko::settings
