// Runs the built velko-tool's dat and reminders commands.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/files/Folders.h"
#include "store/ReminderStore.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HomeTest.h"
#include "tests/support/OtherUser.h"
#include "tests/support/RunTool.h"

using namespace velko::store;

using namespace velko::formats;

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::HasSubstr;
using testing::Not;

using Result = velko::test::ToolRun;
using velko::test::RunTool;

const std::string kTool = VELKO_TOOL_PATH;

// Low byte first: 256 becomes 00 01. A negative number gives its two's complement, so -1 becomes
// FF FF.
std::string Le16(int v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}
// A record of type 1. Its length counts the whole record: 4 bytes of type and length, 4 of tag,
// then the value. FNAM with Ada is 11 bytes.
std::string Field(const std::string& tag, const std::string& value) {
  return Le16(1) + Le16(static_cast<int>(8 + value.size())) + tag + value;
}
// A record of type 2 and length 6 that holds the number 256. It opens the data files built here.
const std::string kFormat = Le16(2) + Le16(6) + Le16(256);

std::string WriteDat(const std::string& bytes) {
  const std::string path = velko::shell::DataFolder() + "/sample.dat";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

}  // namespace

TEST(ToolDat, ShowsFormatSectionsAndMainListInFileOrder) {
  const std::string path =
      WriteDat(kFormat + Le16(3) + Le16(12) + "NDRWKVRA" + Field("MFGR", "NDRW") + Le16(4) +
               Le16(4) + Field("FNAM", "Ada\x1b[2J") + Le16(9) + Le16(5) + "x");
  Result r = RunTool(kTool, {"dat", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  @0  format number 256\n"
                               "  @6  section maker \"NDRW\" product \"KVRA\"\n"
                               "  @18      field \"MFGR\" \"NDRW\"\n"
                               "  @30  section end\n"
                               "  @34  field \"FNAM\" \"Ada\\x1B[2J\"\n"
                               "  @49  unknown record type 9, length 5 (skipped)\n"
                               "main list: 1 field record(s); sections: 1\n"));
  EXPECT_EQ(r.err, "");
}

TEST(ToolDat, ReportsWhereReadingOfDamagedFileStopped) {
  const std::string good = kFormat + Field("FNAM", "Ada");  // 17 bytes
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"zero length", good + Le16(1) + Le16(0), "stopped at offset 17: record length below 4"},
      {"negative length", good + Le16(1) + Le16(-1) + "xxxx", "stopped at offset 17"},
      {"past the end", good + Le16(1) + Le16(200) + "FNAM",
       "stopped at offset 17: record runs past"},
      {"header cut", good + "\x02"s, "stopped at offset 17"},
  };
  for (const auto& c : cases) {
    Result r = RunTool(kTool, {"dat", WriteDat(c.bytes)});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_THAT(r.out, HasSubstr("field \"FNAM\" \"Ada\"")) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
  }
}

TEST(ToolDat, MissingFileAndWrongArgumentsFail) {
  Result missing = RunTool(kTool, {"dat", velko::shell::DataFolder() + "/nothing.dat"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("nothing.dat"));
  EXPECT_EQ(RunTool(kTool, {"dat", "a", "b"}).status, 2);
  // Without a file name the user's own data file is shown.
  std::ofstream(velko::shell::DataFolder() + "/Wrenhollow.dat", std::ios::binary) << kFormat;
  Result own = RunTool(kTool, {"dat"});
  EXPECT_EQ(own.status, 0);
  EXPECT_THAT(own.out, HasSubstr("Wrenhollow.dat: 6 bytes"));
}

TEST(ToolReminders, ListsEveryStoredReminder) {
  EXPECT_THAT(RunTool(kTool, {"reminders"}).out, HasSubstr("no reminders\n"));
  const std::int32_t created = 1700000000;
  {
    velko::test::FakeClock clock(created);
    ReminderStore store(ReminderStore::DefaultProfile(), clock);
    ASSERT_TRUE(
        store.AddReminder("KVRA", "Stonewarden Special Edition", "/opt/velko/Velko", 20160));
    ASSERT_TRUE(store.AddReminder("ABCD", "Other", "/opt/other app", 5));
    store.RescheduleByCode("ABCD", 0);
  }
  // Due fourteen days after 2023-11-14 22:13:20 UTC, shown in the tool's
  // local time zone, here UTC.
  setenv("TZ", "UTC0", 1);
  Result r = RunTool(kTool, {"reminders"});
  unsetenv("TZ");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string when = "2023-11-28 22:13:20";
  EXPECT_THAT(r.out, HasSubstr("Software\\Ravencroft\\Tallyburn\\RegReminders"));
  EXPECT_THAT(r.out, HasSubstr("2 reminder(s)"));
  EXPECT_THAT(r.out,
              HasSubstr("#1 code \"KVRA\" name \"Stonewarden Special Edition\"\n   due " + when +
                        ", interval 1209600 s (20160 min), reminded 0 time(s)\n"
                        "   command \"/opt/velko/Velko\"\n"));
  EXPECT_THAT(r.out, HasSubstr("#2 code \"ABCD\" name \"Other\"\n"));
  EXPECT_THAT(r.out, HasSubstr("interval 300 s (5 min), reminded 1 time(s)\n"
                               "   command \"/opt/other app\"\n"));
}

TEST(ToolReminders, ReportsWhereReadingOfDamagedValueStopped) {
  ReminderRecord r;
  r.Build("KVRA", "n", "/c", 1, 1700000000);
  auto bytes = WriteReminderValue({r, r});
  bytes.resize(300);
  ASSERT_TRUE(ReminderStore::DefaultProfile().WriteBinary("RegReminders", "Schedules", bytes));
  Result result = RunTool(kTool, {"reminders"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.out, HasSubstr("1 reminder(s)"));
  EXPECT_THAT(result.err, HasSubstr("stopped at offset 220: entry runs past the end"));
  EXPECT_EQ(RunTool(kTool, {"reminders", "extra"}).status, 2);
}

namespace {

// Runs velko-tool as a user without a home: no HOME, no XDG folders (but
// `xdgHome` as XDG_CONFIG_HOME and XDG_DATA_HOME when given), and a
// password entry whose home does not exist (nobody, OtherUser.h). Needs
// root; standard output and error together, in err.
Result AsNobodyWithoutHome(const std::vector<std::string>& words, const std::string& xdgHome = {}) {
  velko::test::ToolOptions options;
  options.unsetEnv = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  if (!xdgHome.empty()) options.setEnv = {"XDG_CONFIG_HOME=" + xdgHome, "XDG_DATA_HOME=" + xdgHome};
  options.errToOut = true;
  const velko::test::NobodysCopy tool(kTool);
  Result r = tool.Run(words, options);
  r.err = r.out + r.err;
  r.out.clear();
  return r;
}

}  // namespace

TEST(ToolStore, WithoutAHomeTheUsersFilesAreRefusedWithAMessage) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as a user without a home";
  for (const char* command : {"reminders", "dat"}) {
    SCOPED_TRACE(command);
    const Result r = AsNobodyWithoutHome({command});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err,
                HasSubstr("velko-tool "s + command + ": There is no home folder for this user"));
    EXPECT_THAT(r.err, Not(HasSubstr("no reminders")));
  }
  // A file named on the command line needs no home.
  const Result named = AsNobodyWithoutHome({"dat", "/dev/null"});
  EXPECT_THAT(named.err, Not(HasSubstr("no home folder")));
}

namespace {

// velko-tool given at most five seconds; a tool still running then is
// killed and reported as blocked (status -2).
Result RunBounded(const std::vector<std::string>& words) {
  return RunTool(kTool, words, {.limitMs = 5000});
}

}  // namespace

TEST(ToolInput, APipeOrADeviceIsRefusedAtOnce) {
  const std::string fifo = velko::shell::DataFolder() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dat = velko::shell::DataFolder() + "/Wrenhollow.dat";
  ASSERT_EQ(mkfifo(dat.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"dat", fifo}, "velko-tool dat: " + fifo + " is not a regular file\n"},
      {{"packet", fifo}, fifo + " is not a regular file"},
      {{"dat"}, "velko-tool dat: " + dat + " is not a regular file\n"},
      {{"packet", "/dev/zero"}, "/dev/zero is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    const Result r = RunBounded(c.words);
    EXPECT_EQ(r.status, 1) << "-2: the tool blocked";
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST(ToolReminders, AStoreThatCannotBeReadIsReportedNotListedAsEmpty) {
  const std::string store = ReminderStore::DefaultProfile().FilePath();
  const std::string hint = "velko-tool reminders: the store " + store + " ";
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string message;
  } cases[] = {
      {"a folder", [&] { fs::create_directory(store); }, hint + "is not a regular file\n"},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(store.c_str(), 0600), 0); },
       hint + "is not a regular file\n"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", store); },
       hint + "is not a regular file\n"},
      {"a link loop", [&] { fs::create_symlink(store, store); },
       hint + "cannot be read: Too many levels of symbolic links\n"},
      {"over 16 MiB",
       [&] {
         std::ofstream out(store, std::ios::binary);
         out << "[RegReminders]\nTestVals=text:1 2 3\n" << std::string(16 << 20, ';');
       },
       hint + "is larger than 16 MiB\n"},
      {"too many entries",
       [&] {
         std::ofstream out(store, std::ios::binary);
         out << "[RegReminders]\n";
         for (int i = 0; i < 10000; ++i) out << i << "=text:\n";
       },
       hint + "holds more than 10000 entries\n"},
      {"Schedules that is not hex",
       [&] { std::ofstream(store, std::ios::binary) << "[RegReminders]\nSchedules=hex:abc\n"; },
       "velko-tool reminders: damaged store: the value Schedules of "
       "Software\\Ravencroft\\Tallyburn\\RegReminders cannot be read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store);
    c.spoil();
    const Result r = RunTool(kTool, {"reminders"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_THAT(r.out, Not(HasSubstr("no reminders")));
    fs::remove_all(store);
  }
}

TEST(ToolReminders, AStoreWithoutReadPermissionIsReported) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // A configuration folder of the other user, holding a store it may not read.
  char folder[] = "/tmp/velko-noread-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  struct Cleanup {
    std::string p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{folder};
  const std::string store = std::string(folder) + "/Ravencroft/Tallyburn.profile";
  fs::create_directories(std::string(folder) + "/Ravencroft");
  std::ofstream(store) << "[RegReminders]\nTestVals=text:1 2 3\n";
  for (const std::string& p : {std::string(folder), std::string(folder) + "/Ravencroft", store}) {
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(store.c_str(), 0200), 0);
  const Result r = AsNobodyWithoutHome({"reminders"}, folder);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("velko-tool reminders: the store " + store +
                               " cannot be read: Permission denied\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("no reminders")));
}
