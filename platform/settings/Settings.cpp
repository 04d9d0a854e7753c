#include "platform/settings/Settings.h"

#include <sys/stat.h>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files/Files.h"
#include "platform/files/Folders.h"
#include "platform/settings/SettingsTable.h"
#include "product/Product.h"

namespace velko::settings {
namespace {

// The settings a product may give a built-in default: its public numbers and
// addresses. The secrets (user identity, password, scrambling key) are not
// among them, so no build carries one.
constexpr std::string_view kPublicSettings[] = {
    kTollFreeNumber,           kDirectDialNumber,          kDefaultDialNumber,
    kRegistrationEmailAddress, kRegistrationPostalAddress, kRegistrationFaxNumbers,
    kRegistrationWebAddress,   kOrderWebAddress,           kOrderTelephoneNumber,
    kNetworkServiceAddress,
};

constexpr bool IsPublicSetting(std::string_view name) {
  for (std::string_view n : kPublicSettings) {
    if (n == name) return true;
  }
  return false;
}

constexpr bool ProductDefaultsArePublic() {
  for (const auto& d : velko::product::kSettingDefaults) {
    if (!IsPublicSetting(d.name)) return false;
  }
  return true;
}

// Checked while compiling: a product header that gives a default to any name outside
// kPublicSettings stops the build, so a new public setting must be added to that list first.
static_assert(ProductDefaultsArePublic(),
              "a product default names a secret or a setting that takes no default");

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Blanks before a name or a value, and blanks or a CR after one, are not
// part of it.
std::string_view TrimStart(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "\n" is a line break, "\t" a tab, and a backslash before any other byte
// stands for that byte; a backslash that ends the value stays. Runs without
// a backslash are copied whole.
std::string Unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0;;) {
    const std::size_t slash = v.find('\\', i);
    out.append(v.substr(i, slash == std::string_view::npos ? slash : slash - i));
    if (slash == std::string_view::npos) return out;
    if (slash + 1 == v.size()) {
      out += '\\';
      return out;
    }
    const char c = v[slash + 1];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    i = slash + 2;
  }
}

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<Settings>& CurrentSlot() {
  static std::optional<Settings> current;
  return current;
}

}  // namespace

Settings Settings::Parse(std::string_view text) {
  return Parse(text, "(text)");
}

Settings Settings::Parse(std::string_view text, const std::string& path) {
  constexpr std::size_t kMostProblems = 5;
  Settings s;
  long lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNumber;
    line = TrimEnd(TrimStart(line));
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The line is trimmed: the name can only end in blanks, the value only
    // start with them.
    std::string_view name = TrimEnd(line.substr(0, eq));
    if (name.empty()) continue;
    std::string value = Unescape(TrimStart(line.substr(eq + 1)));
    if (value.size() > kValueLimit) {
      if (s.problems_.size() < kMostProblems) {
        s.problems_.push_back("The settings file \"" + path + "\", line " +
                              std::to_string(lineNumber) + ": the value of " +
                              std::string(name.substr(0, 64)) + " is longer than " +
                              std::to_string(kValueLimit) + " bytes and is not used.");
      } else if (s.problems_.size() == kMostProblems) {
        s.problems_.push_back("The settings file \"" + path +
                              "\" has more values that are too long; they are not used.");
      }
      continue;
    }
    s.values_.insert_or_assign(std::string(name), std::move(value));
  }
  return s;
}

std::optional<Settings> Settings::ReadFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  // One byte more than the limit is asked for, so that a file of exactly 1048576 bytes is accepted
  // and a larger one shows itself by the extra byte, without being read whole.
  if (!shell::ReadFileBytes(path, kFileLimit + 1, bytes)) return std::nullopt;
  if (bytes.size() > kFileLimit) {
    Settings s;
    s.problems_.push_back("The settings file \"" + path + "\" is larger than " +
                          std::to_string(kFileLimit >> 20) +
                          " MiB, so none of its settings are used.");
    s.path_ = path;
    return s;
  }
  Settings s =
      Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
  s.path_ = path;
  return s;
}

bool Settings::FileReadableByOthers() const {
  return shell::ReadableByOthers(path_);
}

std::string Settings::LocatedFile() {
  if (const char* env = std::getenv("VELKO_SETTINGS"); env && *env) {
    if (Exists(env)) return env;
  }
  // The same base as every per-user folder: a relative XDG_CONFIG_HOME is
  // ignored, never looked up from the current folder.
  const std::string config = shell::ConfigHome();
  if (!config.empty() && Exists(config + "/Ravencroft/velko.conf")) {
    return config + "/Ravencroft/velko.conf";
  }
  const std::string machine = shell::MachineConfigHome();
  if (!machine.empty() && Exists(machine + "/Ravencroft/velko.conf")) {
    return machine + "/Ravencroft/velko.conf";
  }
  return {};
}

Settings Settings::Load() {
  // A file the environment names but that cannot be read is said so: the
  // lookup goes on without it, which a program that must run on that file
  // alone refuses.
  std::vector<std::string> problems;
  if (const char* env = std::getenv("VELKO_SETTINGS"); env && *env && !Exists(env)) {
    struct stat st {};
    const bool there = ::stat(env, &st) == 0;
    const std::string why = there ? "is not a regular file"
                            : errno == ENOENT
                                ? "does not exist"
                                : std::string("cannot be read (") + std::strerror(errno) + ")";
    problems.push_back("The settings file \"" + std::string(env) + "\" that VELKO_SETTINGS names " +
                       why + ", so none of its settings are used.");
  }
  const std::string path = LocatedFile();
  Settings s;
  if (!path.empty()) {
    if (std::optional<Settings> read = ReadFile(path)) {
      s = std::move(*read);
    } else {
      problems.push_back("The settings file \"" + path + "\" cannot be read (" +
                         std::strerror(errno) + "), so none of its settings are used.");
    }
  }
  s.problems_.insert(s.problems_.begin(), problems.begin(), problems.end());
  return s;
}

std::optional<std::string_view> Settings::FindView(std::string_view name) const {
  if (auto it = values_.find(name); it != values_.end()) return it->second;
  return DefaultValue(name);
}

std::optional<std::string> Settings::Find(std::string_view name) const {
  if (auto v = FindView(name)) return std::string(*v);
  return std::nullopt;
}

std::string Settings::Get(std::string_view name, std::string_view fallback) const {
  return std::string(FindView(name).value_or(fallback));
}

long Settings::GetInt(std::string_view name, long fallback) const {
  auto v = FindView(name);
  if (!v) return fallback;
  long out = 0;
  auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  if (ec != std::errc() || ptr != v->data() + v->size()) return fallback;
  return out;
}

long Settings::GetInt(std::string_view name, long fallback, long low, long high) const {
  // Read wider than a long, which has 32 bits on Windows: a value beyond
  // a bound counts as that bound there too.
  auto v = FindView(name);
  if (!v) return fallback;
  long long value = 0;
  auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), value);
  if (ec != std::errc() || ptr != v->data() + v->size()) return fallback;
  return value < low ? low : (value > high ? high : static_cast<long>(value));
}

bool Settings::GetBool(std::string_view name, bool fallback) const {
  auto v = FindView(name);
  if (!v) return fallback;
  char folded[5];  // the longest word, "false"
  if (v->size() > sizeof folded) return fallback;
  for (std::size_t i = 0; i < v->size(); ++i) {
    const char c = (*v)[i];
    folded[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  const std::string_view s(folded, v->size());
  if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
  if (s == "0" || s == "false" || s == "no" || s == "off") return false;
  return fallback;
}

std::optional<std::string_view> DefaultValue(std::string_view name) {
  for (const auto& d : velko::product::kSettingDefaults) {
    if (d.name == name) return d.value;
  }
  // The machine's settings of our platform layer: the table's defaults.
  if (const SettingInfo* s = FindSetting(name); s && !s->fallback.empty()) return s->fallback;
  return std::nullopt;
}

const Settings& Current() {
  auto& slot = CurrentSlot();
  if (!slot) {
    slot = Settings::Load();
    for (const std::string& problem : slot->Problems())
      std::fprintf(stderr, "%s\n", problem.c_str());
  }
  return *slot;
}

void SetCurrent(Settings settings) {
  // Called before the first Current(), this also keeps the file from being loaded. References
  // taken earlier from Current() see the new set, but pointers into its old values no longer hold.
  CurrentSlot() = std::move(settings);
}

}  // namespace velko::settings
