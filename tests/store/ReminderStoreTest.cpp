#include "store/ReminderStore.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/support/FakeClock.h"
#include "tests/support/HomeTest.h"

using namespace velko::store;

using namespace velko::formats;

namespace fs = std::filesystem;
using velko::profile::Profile;

namespace {

constexpr std::int32_t kStart = 1700000000;

using velko::test::FakeClock;

// Gives a new profile object at each call, so checks read what is really stored and are untouched
// by write faults set on another profile.
Profile Store() {
  return ReminderStore::DefaultProfile();
}

std::optional<std::vector<std::uint8_t>> StoredValue() {
  return Store().ReadBinary("RegReminders", "Schedules");
}

ReminderRecord Record(const char* code, std::int32_t created, std::int32_t minutes = 20160) {
  ReminderRecord r;
  r.Build(code, std::string("Product ") + code, std::string("/opt/") + code, minutes, created);
  return r;
}

// ASSERT_TRUE returns only from this helper, so after a failed write the calling test still runs
// on with whatever was stored before.
void Store(const std::vector<ReminderRecord>& records) {
  ASSERT_TRUE(Store().WriteBinary("RegReminders", "Schedules", WriteReminderValue(records)));
}

std::vector<std::string> Codes(const ReminderStore& s) {
  std::vector<std::string> codes;
  for (int i = 0; i < s.Count(); ++i) codes.push_back(s.At(i).Code());
  return codes;
}

// A missing value and an empty one both give an empty list here; a test that must tell them apart
// uses StoredValue.
std::vector<std::string> StoredCodes() {
  auto value = StoredValue();
  std::vector<std::string> codes;
  if (!value) return codes;
  for (const auto& r : ReadReminderValue(value->data(), value->size()).records) {
    codes.push_back(r.Code());
  }
  return codes;
}

}  // namespace

TEST(ReminderStore, FirstReminderWritesOneRecordUnderTheSharedKey) {
  FakeClock t(kStart);
  ReminderStore store(Store(), t);
  EXPECT_EQ(store.Count(), 0);
  EXPECT_EQ(store.TestValues(), "");
  ASSERT_TRUE(store.AddReminder("KVRA", "Stonewarden Special Edition", "/opt/velko/Velko", 20160));
  auto value = StoredValue();
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), 220u);
  ReminderRecord r;
  r.FromBytes(value->data(), value->size());
  EXPECT_EQ(r.Code(), "KVRA");
  EXPECT_EQ(r.Name(), "Stonewarden Special Edition");
  EXPECT_EQ(r.createdTime, kStart);
  EXPECT_EQ(r.dueTime, kStart + 1209600);
  // The same place for every program: the Tallyburn store of Ravencroft.
#ifdef _WIN32
  EXPECT_EQ(Store().FilePath(), "HKEY_CURRENT_USER\\Software\\Ravencroft\\Tallyburn");
#else
  EXPECT_EQ(Store().FilePath(),
            std::string(std::getenv("XDG_CONFIG_HOME")) + "/Ravencroft/Tallyburn.profile");
#endif
  EXPECT_EQ(Store().KeyPath("RegReminders"), "Software\\Ravencroft\\Tallyburn\\RegReminders");
}

TEST(ReminderStore, LoadsAtMostTwentyAndSavesThem) {
  std::vector<ReminderRecord> many;
  for (int i = 0; i < 21; ++i) many.push_back(Record(("R" + std::to_string(100 + i)).c_str(), i));
  Store(many);
  ReminderStore store;
  EXPECT_EQ(store.Count(), 20);
  // The 21st record is counted as dropped, and the save below then writes only the 20 that were
  // loaded.
  EXPECT_EQ(store.LastRead().dropped, 1);
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(StoredValue()->size(), 4400u);
}

TEST(ReminderStore, SameCodeReplacesInPlace) {
  Store({Record("AAAA", 1), Record("KVRA", 2), Record("BBBB", 3)});
  FakeClock t(kStart);
  ReminderStore store(Store(), t);
  // The clock moves after the store has loaded, so the due time below shows that AddReminder reads
  // the time when it is called: 99 + 60 * 60 seconds after kStart.
  t.SetWallSeconds(kStart + 99);
  ASSERT_TRUE(store.AddReminder("KVRA", "New name", "/new", 60));
  EXPECT_EQ(StoredCodes(), (std::vector<std::string>{"AAAA", "KVRA", "BBBB"}));
  EXPECT_EQ(store.At(1).Name(), "New name");
  EXPECT_EQ(store.At(1).dueTime, kStart + 99 + 3600);
}

TEST(ReminderStore, FullStoreMakesRoomByDroppingTheOldest) {
  std::vector<ReminderRecord> full;
  for (int i = 0; i < 20; ++i) {
    // The oldest record sits at index 7 (R107, created at 1) while the others have 1000 to 1019.
    // Dropping simply the first record would therefore fail the test.
    full.push_back(Record(("R" + std::to_string(100 + i)).c_str(), i == 7 ? 1 : 1000 + i));
  }
  Store(full);
  ReminderStore store;
  ASSERT_TRUE(store.ReplaceOrAppend(Record("NEWC", 5000)));
  std::vector<std::string> codes = StoredCodes();
  ASSERT_EQ(codes.size(), 20u);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "R107"), 0);
  EXPECT_EQ(codes.back(), "NEWC");
}

TEST(ReminderStore, TestValuesReplaceTheIntervalOnlyWhenThirdIsPositive) {
  // The third number counts minutes and replaces the caller's 20160: 5 gives 5 * 60 = 300 seconds.
  // Zero, a negative number or a text with fewer than three numbers leaves 1209600.
  struct Case {
    const char* text;
    std::int32_t dueAfter;
  } cases[] = {{"0 0 5", 300},      {"1 3 5", 300},  {"0 0 0", 1209600},
               {"0 0 -3", 1209600}, {"15", 1209600}, {"0 0", 1209600}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Store().WriteText("RegReminders", "TestVals", c.text));
    FakeClock t(kStart);
    ReminderStore store(Store(), t);
    EXPECT_EQ(store.TestValues(), c.text);
    ASSERT_TRUE(store.AddReminder("KVRA", "n", "c", 20160));
    // The profile keeps KVRA from one case to the next, but the same code is replaced in place, so
    // index 0 is the record just added.
    EXPECT_EQ(store.At(0).dueTime - kStart, c.dueAfter) << c.text;
  }
}

TEST(ReminderStore, PassVisitsLiveRecordsAndWritesOnlyWhenDirty) {
  Store({Record("AAAA", 1), Record("BBBB", 2), Record("AAAA", 3), Record("CCCC", 4)});
#ifndef _WIN32
  const auto before = fs::last_write_time(Store().FilePath());
#endif
  {
    ReminderStore store;
    std::vector<std::string> seen;
    while (const ReminderRecord* r = store.NextActive()) seen.push_back(r->Code());
    EXPECT_EQ(seen, (std::vector<std::string>{"AAAA", "BBBB", "AAAA", "CCCC"}));
    EXPECT_FALSE(store.Dirty());
  }
#ifndef _WIN32
  EXPECT_EQ(fs::last_write_time(Store().FilePath()), before);  // nothing was written
#endif

  FakeClock t(kStart);
  t.SetWallSeconds(kStart + 10);
  {
    ReminderStore store(Store(), t);
    ASSERT_EQ(store.NextActive()->Code(), "AAAA");
    store.VoidByCode("AAAA");  // the later record of that code too
    EXPECT_EQ(store.NextActive()->Code(), "BBBB");
    store.RescheduleByCode("BBBB", 0);
    EXPECT_EQ(store.NextActive()->Code(), "CCCC");
    EXPECT_EQ(store.NextActive(), nullptr);
    EXPECT_TRUE(store.Dirty());
  }
  EXPECT_EQ(StoredCodes(), (std::vector<std::string>{"BBBB", "CCCC"}));
  ReminderStore after;
  EXPECT_EQ(after.At(0).remindCount, 1);
  EXPECT_EQ(after.At(0).dueTime, kStart + 10 + 1209600);
  EXPECT_EQ(after.At(1).remindCount, 0);
}

TEST(ReminderStore, VoidingTheOnlyRecordLeavesAnEmptyValue) {
  Store({Record("KVRA", 1)});
  {
    ReminderStore store;
    store.VoidByCode("KVRA");
  }
  auto value = StoredValue();
  ASSERT_TRUE(value);
  // The value stays present with zero bytes; it is not removed from the key.
  EXPECT_TRUE(value->empty());
  EXPECT_EQ(ReminderStore().Count(), 0);
}

TEST(ReminderStore, DamagedValueKeepsTheRecordsBeforeTheDamage) {
  auto bytes = WriteReminderValue({Record("AAAA", 1), Record("BBBB", 2)});
  // Changes one byte inside the second record. Reading stops at that record's start, offset 220,
  // and AAAA before it survives.
  bytes[220 + 4] = 'X';
  ASSERT_TRUE(Store().WriteBinary("RegReminders", "Schedules", bytes));
  ReminderStore store;
  EXPECT_EQ(Codes(store), std::vector<std::string>{"AAAA"});
  EXPECT_EQ(store.LastRead().stop, ReminderStop::kNotLive);
  EXPECT_EQ(store.LastRead().stopOffset, 220u);
}

TEST(ReminderStore, FailedSaveStaysDirtyAndKeepsTheStoredValue) {
  Store({Record("KVRA", 1)});
  Profile failing = Store();
  failing.SetWriteFaults({.failAfterBytes = 0});
  {
    ReminderStore store(failing);
    store.VoidByCode("KVRA");
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(store.Dirty());
    // AddReminder saves before it returns, so the write fault shows in its result too.
    EXPECT_FALSE(store.AddReminder("BBBB", "n", "c", 1));
  }  // the destructor's save fails quietly as well
  EXPECT_EQ(StoredCodes(), std::vector<std::string>{"KVRA"});
}

TEST(ReminderStore, PassKeepsWhatTheWizardWroteWhileItWasOpen) {
  Store({Record("AAAA", 1), Record("BBBB", 2), Record("DDDD", 3)});
  FakeClock t(kStart);
  t.SetWallSeconds(kStart + 50);
  ReminderStore pass(Store(), t);  // loaded at the start of the pass

  // Meanwhile, in another process, the wizard postpones BBBB again and a
  // new product CCCC.
  auto wizardWrites = [] {
    FakeClock w(kStart);
    w.SetWallSeconds(kStart + 40);
    ReminderStore wizard(Store(), w);
    return wizard.AddReminder("BBBB", "Wizard's B", "/wizard", 60) &&
           wizard.AddReminder("CCCC", "Wizard's C", "/wizard", 60);
  };
#ifdef _WIN32
  // (here in this process: a child would not see the case's private
  // HKEY_CURRENT_USER)
  ASSERT_TRUE(wizardWrites());
#else
  pid_t pid = fork();
  if (pid == 0) _exit(wizardWrites() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif

  // The pass's answers, made on what it loaded.
  pass.VoidByCode("AAAA");
  pass.RescheduleByCode("BBBB", 0);
  pass.RescheduleByCode("DDDD", 0);
  ASSERT_TRUE(pass.Save());

  ReminderStore after;
  ASSERT_EQ(Codes(after), (std::vector<std::string>{"BBBB", "DDDD", "CCCC"}));
  EXPECT_EQ(after.At(0).Name(), "Wizard's B");  // the wizard's replacement stays
  EXPECT_EQ(after.At(0).remindCount, 0);
  EXPECT_EQ(after.At(0).dueTime, kStart + 40 + 3600);
  EXPECT_EQ(after.At(1).remindCount, 1);  // untouched by the wizard: moved on
  EXPECT_EQ(after.At(1).dueTime, kStart + 50 + 1209600);
  EXPECT_EQ(after.At(2).Name(), "Wizard's C");
  EXPECT_EQ(Codes(pass), Codes(after));
  EXPECT_FALSE(pass.Dirty());
}
