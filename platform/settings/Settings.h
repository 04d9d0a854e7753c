// Deployment settings: values the software maker supplies for one product
// (telephone numbers, addresses, the network login) and the few machine
// settings of our platform layer (which device is "COM1:", which mail
// program to run, ...).
//
// Settings are read once from a plain text file of "Name=Value" lines.
// Blank lines and lines starting with '#' or ';' are ignored; a value may
// hold "\n" for a line break and "\\" for a backslash. The file is looked up
// in this order, the first one that exists wins:
//   1. the file named by the environment variable VELKO_SETTINGS;
//   2. $XDG_CONFIG_HOME/Ravencroft/velko.conf (~/.config when unset or not
//      an absolute path);
//   3. /etc/xdg/Ravencroft/velko.conf.
// On Windows the second is Ravencroft\velko.conf in the user's roaming
// application data folder and the third the same in the common application
// data folder (C:\ProgramData); the format is the same.
// A setting absent from the file takes its built-in default (DefaultValue:
// the product's numbers and addresses from product/Product.h, the others
// from the table of every setting, SettingsTable.h); secrets (the network
// password, user identity and scrambling key) have none.
//
// Plain C++: the service, the tools and the telephony provider use it too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velko::settings {

// Names of the deployment settings.
inline constexpr std::string_view kTollFreeNumber = "TollFreeNumber";
inline constexpr std::string_view kDirectDialNumber = "DirectDialNumber";
inline constexpr std::string_view kDefaultDialNumber = "DefaultDialNumber";
inline constexpr std::string_view kRegistrationEmailAddress = "RegistrationEmailAddress";
inline constexpr std::string_view kRegistrationPostalAddress = "RegistrationPostalAddress";
inline constexpr std::string_view kRegistrationFaxNumbers = "RegistrationFaxNumbers";
inline constexpr std::string_view kRegistrationWebAddress = "RegistrationWebAddress";
inline constexpr std::string_view kOrderWebAddress = "OrderWebAddress";
inline constexpr std::string_view kOrderTelephoneNumber = "OrderTelephoneNumber";
inline constexpr std::string_view kNetworkUserId = "NetworkUserId";
inline constexpr std::string_view kNetworkPassword = "NetworkPassword";
inline constexpr std::string_view kNetworkServiceAddress = "NetworkServiceAddress";
inline constexpr std::string_view kNetworkScramblingKey = "NetworkScramblingKey";
// The network login's switch (1 for a deployment that has the network; off
// unless the file says so).
inline constexpr std::string_view kNetworkLoginEnabled = "NetworkLoginEnabled";
// The printed forms' code of their rows (a QR code in the page's free
// space, read before the text by the paper intake); off unless the file
// says 1, since receivers in the field expect the page without it.
inline constexpr std::string_view kPrintedFormCode = "PrintedFormCode";

// A parsed settings file. Load() never fails: a missing or unreadable file
// gives an empty set, so every lookup falls back to the defaults. A file
// larger than kFileLimit is not used at all, and a value longer than
// kValueLimit is not kept; a file that VELKO_SETTINGS names but that cannot
// be read, or a file of the lookup order that exists but cannot be read, is
// not used either. Problems() then says so, naming the file, and Current()
// writes each problem to standard error once. The buyer's programs go on
// with what they have; the service and velko-tool's registrations, which
// would keep or look for registrations in the wrong place, refuse to run
// while there is a problem.
class Settings {
 public:
  static constexpr std::size_t kFileLimit = 1u << 20;  // 1 MiB
  static constexpr std::size_t kValueLimit = 4096;

  Settings() = default;

  // Parses "Name=Value" text (see above). Malformed lines are skipped.
  static Settings Parse(std::string_view text);
  // Reads the file at `path`; nullopt when it cannot be read (or is not a
  // regular file). The set remembers the path.
  static std::optional<Settings> ReadFile(const std::string& path);
  // The file of the lookup order above, or an empty set.
  static Settings Load();
  // The path Load() reads (the first that exists), or empty when none does.
  static std::string LocatedFile();

  // The value of `name`: the file's value, else the built-in default, else
  // nullopt (always nullopt for a secret that the file does not give).
  std::optional<std::string> Find(std::string_view name) const;
  // Find(name) or `fallback`.
  std::string Get(std::string_view name, std::string_view fallback = {}) const;
  // A value read as an integer; `fallback` when absent or not a number.
  long GetInt(std::string_view name, long fallback) const;
  // The same, held within `low` to `high`: a value beyond a bound counts as
  // that bound, so no setting can overflow a time computed from it.
  long GetInt(std::string_view name, long fallback, long low, long high) const;
  // A value read as a switch ("1", "true", "yes", "on"); `fallback` when absent.
  bool GetBool(std::string_view name, bool fallback) const;

  void Set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }

  // What was not used of the file read, one message each (a few at most,
  // the last one saying that more followed); empty when nothing.
  const std::vector<std::string>& Problems() const { return problems_; }

  // True when the set itself (its file, or Set) gives `name`, not a default.
  bool Gives(std::string_view name) const { return values_.find(name) != values_.end(); }
  // The file the set was read from; empty for a parsed text.
  const std::string& Path() const { return path_; }
  // True when users other than the file's owner (its group or anyone) may
  // read the file the set was read from; false without a file.
  bool FileReadableByOthers() const;

 private:
  static Settings Parse(std::string_view text, const std::string& path);
  // Find without a copy of the value.
  std::optional<std::string_view> FindView(std::string_view name) const;

  // Looked up by a name's view, without a copy of the name.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> values_;
  std::vector<std::string> problems_;
  std::string path_;
};

// The built-in default of `name`: the product's (product/Product.h) for its
// numbers and addresses, else the table of settings' (SettingsTable.h);
// nullopt for secrets, unknown names and the settings whose program decides
// its default itself.
std::optional<std::string_view> DefaultValue(std::string_view name);

// The process-wide settings, loaded on first use (Settings::Load()).
const Settings& Current();
// Replaces the process-wide settings (tests, and programs that reload).
void SetCurrent(Settings settings);

}  // namespace velko::settings
