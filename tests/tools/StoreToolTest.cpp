// Runs the built velko-tool's dat and reminders commands.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/shell/Folders.h"
#include "store/ReminderStore.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HomeTest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::HasSubstr;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Result RunTool(std::vector<std::string> words) {
  const fs::path dir = velko::shell::DataFolder();
  const fs::path out = dir / "tool-out.txt", err = dir / "tool-err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  words.insert(words.begin(), VELKO_TOOL_PATH);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Result r;
  pid_t pid = 0;
  if (posix_spawn(&pid, VELKO_TOOL_PATH, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

std::string Le16(int v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}
std::string Field(const std::string& tag, const std::string& value) {
  return Le16(1) + Le16(static_cast<int>(8 + value.size())) + tag + value;
}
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
  Result r = RunTool({"dat", path});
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
    Result r = RunTool({"dat", WriteDat(c.bytes)});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_THAT(r.out, HasSubstr("field \"FNAM\" \"Ada\"")) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
  }
}

TEST(ToolDat, MissingFileAndWrongArgumentsFail) {
  Result missing = RunTool({"dat", velko::shell::DataFolder() + "/nothing.dat"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("nothing.dat"));
  EXPECT_EQ(RunTool({"dat", "a", "b"}).status, 2);
  // Without a file name the user's own data file is shown.
  std::ofstream(velko::shell::DataFolder() + "/Wrenhollow.dat", std::ios::binary) << kFormat;
  Result own = RunTool({"dat"});
  EXPECT_EQ(own.status, 0);
  EXPECT_THAT(own.out, HasSubstr("Wrenhollow.dat: 6 bytes"));
}

TEST(ToolReminders, ListsEveryStoredReminder) {
  EXPECT_THAT(RunTool({"reminders"}).out, HasSubstr("no reminders\n"));
  const std::int32_t created = 1700000000;
  {
    velko::test::FakeClock clock(created);
    ReminderStore store(ReminderStore::DefaultProfile(), clock);
    ASSERT_TRUE(
        store.AddReminder("KVRA", "Stonewarden Special Edition", "/opt/velko/Velko", 20160));
    ASSERT_TRUE(store.AddReminder("ABCD", "Other", "/opt/other app", 5));
    store.RescheduleByCode("ABCD", 0);
  }
  Result r = RunTool({"reminders"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::time_t due = created + 1209600;
  std::tm local{};
  localtime_r(&due, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  EXPECT_THAT(r.out, HasSubstr("Software\\Ravencroft\\Tallyburn\\RegReminders"));
  EXPECT_THAT(r.out, HasSubstr("2 reminder(s)"));
  EXPECT_THAT(r.out,
              HasSubstr("#1 code \"KVRA\" name \"Stonewarden Special Edition\"\n   due "s + when +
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
  Result result = RunTool({"reminders"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.out, HasSubstr("1 reminder(s)"));
  EXPECT_THAT(result.err, HasSubstr("stopped at offset 220: entry runs past the end"));
  EXPECT_EQ(RunTool({"reminders", "extra"}).status, 2);
}
