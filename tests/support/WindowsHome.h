// PrivateHome on Windows (HomeTest.h includes this in its place): a fresh
// folder below the test program's folder (VELKO_TEST_HOME, which
// cmake/wine-test-env.sh sets) or the temporary folder, and a fresh key
// that stands in for HKEY_CURRENT_USER for the rest of the case
// (RegOverridePredefKey). The key's shell folders point the roaming and
// local application data and the Startup folder into the case's folder,
// so the known folders, the registry store and everything below them are
// the case's own. TMP, TEMP, TMPDIR and TEST_TMPDIR point there too, and
// XDG_CONFIG_HOME and XDG_DATA_HOME name the roaming folder, so that a
// suite finds the user's folders by the same names on both systems;
// VELKO_SETTINGS is unset. When it goes it puts everything back and removes both.
// The override is this process's only: a child process sees the real
// HKEY_CURRENT_USER.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velko::test {

class PrivateHome {
 public:
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  // The folder that holds roaming, local, startup and tmp.
  const std::string& Root() const { return root_; }

 private:
  void Set(const char* name, const std::optional<std::string>& value);

  std::string root_;
  std::wstring key_;
  void* user_ = nullptr;  // the key that stands in for HKEY_CURRENT_USER
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velko::test
