// The per-user store's Windows back-end, on the registry itself: where the
// values land and with which types, and the lock across processes (the
// file's own cases are in ProfileTest.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/profile/Profile.h"
#include "tests/support/HomeTest.h"

using velko::profile::Profile;
using velko::profile::Transaction;

namespace {

struct Raw {
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

// A value as the registry holds it; type 0 when there is none.
Raw RegistryValue(const wchar_t* key, const wchar_t* name) {
  Raw raw;
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &raw.type, nullptr,
                     &size) != ERROR_SUCCESS) {
    return {};
  }
  raw.bytes.resize(size);
  ::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &raw.type,
                 raw.bytes.data(), &size);
  raw.bytes.resize(size);
  return raw;
}

// Runs the child program (profile_child.exe beside this one) and returns
// its exit code, -1 when it could not run.
int RunChild(const std::string& arguments, DWORD waitMs = 60000) {
  char self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string program(self, n);
  program = program.substr(0, program.find_last_of('\\') + 1) + "profile_child.exe";
  std::string command = "\"" + program + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return -1;
  }
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(process.hProcess, waitMs) == WAIT_OBJECT_0) {
    ::GetExitCodeProcess(process.hProcess, &code);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// A store below the real HKEY_CURRENT_USER (children do not see the case's
// private one), removed afterwards.
class SharedStore : public velko::test::HomeTest {
 protected:
  SharedStore()
      : key_("Software\\VelkoTests\\shared-" + std::to_string(::GetCurrentProcessId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
  ~SharedStore() override {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegDeleteTreeA(HKEY_CURRENT_USER, key_.c_str());
  }
  // The case's private key stands in for HKEY_CURRENT_USER; the store the
  // children share must be below the real one, in this process too.
  Profile Store() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    return Profile::AtPath(key_, "Ravencroft", "Tallyburn");
  }
  const std::string key_;
};

}  // namespace

TEST(ProfileRegistry, ValuesLandBelowTheUsersSoftwareKeyWithTheirTypes) {
  Profile p("Ravencroft", "Tallyburn");
  EXPECT_EQ(p.FilePath(), "HKEY_CURRENT_USER\\Software\\Ravencroft\\Tallyburn");
  EXPECT_EQ(p.KeyPath("RegReminders"), "Software\\Ravencroft\\Tallyburn\\RegReminders");
  EXPECT_FALSE(p.ReadBinary("RegReminders", "Schedules"));  // nothing stored yet

  const std::vector<std::uint8_t> record(220, 0x5a);
  ASSERT_TRUE(p.WriteBinary("RegReminders", "Schedules", record));
  ASSERT_TRUE(p.WriteText("RegReminders", "TestVals", "0 0 5"));
  ASSERT_TRUE(p.WriteBinary("RegReminders", "Empty", {}));

  const wchar_t* key = L"Software\\Ravencroft\\Tallyburn\\RegReminders";
  const Raw schedules = RegistryValue(key, L"Schedules");
  EXPECT_EQ(schedules.type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(schedules.bytes, std::vector<BYTE>(record.begin(), record.end()));
  const Raw testVals = RegistryValue(key, L"TestVals");
  EXPECT_EQ(testVals.type, static_cast<DWORD>(REG_SZ));
  const std::wstring text(L"0 0 5");
  EXPECT_EQ(testVals.bytes.size(), (text.size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(testVals.bytes.data())), text);
  const Raw empty = RegistryValue(key, L"Empty");
  EXPECT_EQ(empty.type, static_cast<DWORD>(REG_BINARY));
  EXPECT_TRUE(empty.bytes.empty());
}

TEST(ProfileRegistry, ValuesOtherProgramsWroteAreReadAndRemovedOnesDeleted) {
  // A value set by hand (regedit, an installer) reads like the kit's own.
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Ravencroft\\Tallyburn\\RegReminders",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring text = L"1 3 5";
  ::RegSetValueExW(key, L"TestVals", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  const DWORD word = 7;
  ::RegSetValueExW(key, L"Other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&word), sizeof word);
  ::RegCloseKey(key);

  Profile p("Ravencroft", "Tallyburn");
  EXPECT_EQ(p.ReadText("regreminders", "TESTVALS"), "1 3 5");
  {
    Transaction t(p);
    ASSERT_TRUE(t.Locked());
    EXPECT_TRUE(t.contents().Remove("RegReminders", "TestVals"));
    ASSERT_TRUE(t.Commit());
  }
  EXPECT_EQ(RegistryValue(L"Software\\Ravencroft\\Tallyburn\\RegReminders", L"TestVals").type, 0u);
  EXPECT_EQ(RegistryValue(L"Software\\Ravencroft\\Tallyburn\\RegReminders", L"Other").type,
            static_cast<DWORD>(REG_DWORD))
      << "a value of a type the store does not keep is left alone";
}

TEST_F(SharedStore, LockKeepsOtherProcessesOutUntilReleased) {
  Profile p = Store();
  {
    Transaction held(p);
    ASSERT_TRUE(held.Locked());
    EXPECT_EQ(RunChild(key_ + " lock"), 1) << "the child could not have the lock";
  }
  EXPECT_EQ(RunChild(key_ + " lock"), 0);
}

TEST_F(SharedStore, ConcurrentReadChangeWritesLoseNothing) {
  Profile p = Store();
  constexpr int kProcesses = 4;
  constexpr int kRounds = 25;
  std::vector<HANDLE> children;
  char self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string program(self, n);
  program = program.substr(0, program.find_last_of('\\') + 1) + "profile_child.exe";
  for (int i = 0; i < kProcesses; ++i) {
    std::string command = "\"" + program + "\" " + key_ + " count " + std::to_string(kRounds);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, nullptr, &startup, &process));
    ::CloseHandle(process.hThread);
    children.push_back(process.hProcess);
  }
  for (HANDLE child : children) {
    EXPECT_EQ(::WaitForSingleObject(child, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 0u);
    ::CloseHandle(child);
  }
  EXPECT_EQ(p.ReadText("Count", "N"), std::to_string(kProcesses * kRounds));
}
