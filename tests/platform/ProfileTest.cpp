#include "platform/profile/Profile.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/HomeTest.h"
#ifndef _WIN32
#include "tests/support/WithoutHome.h"
#endif

namespace fs = std::filesystem;
using velko::profile::Contents;
using velko::profile::Profile;
using velko::profile::Transaction;

namespace {

[[maybe_unused]] std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::uint8_t> AllBytes() {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < 256; ++i) v.push_back(static_cast<std::uint8_t>(i));
  return v;
}

#ifndef _WIN32
// Runs `body` in a child process and returns its exit status.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace

// The store's own file: POSIX (on Windows the store is the registry,
// ProfileRegistryTest.cpp).
#ifndef _WIN32
TEST(Profile, LivesBelowTheConfigFolderUnderCompanyAndApplication) {
  Profile p("Ravencroft", "Tallyburn");
  EXPECT_EQ(p.FilePath(),
            std::string(std::getenv("XDG_CONFIG_HOME")) + "/Ravencroft/Tallyburn.profile");
  EXPECT_EQ(p.KeyPath("RegReminders"), "Software\\Ravencroft\\Tallyburn\\RegReminders");
  EXPECT_FALSE(p.ReadBinary("RegReminders", "Schedules"));  // nothing stored yet
  EXPECT_FALSE(fs::exists(p.FilePath()));
}
#endif

TEST(Profile, ValuesSurviveTheFileByteForByte) {
  Profile p("Ravencroft", "Tallyburn");
  const std::string awkward = "a=b [x] \\ \n\r\t\x01\xff end";
  struct Text {
    std::string key, name, value;
  } texts[] = {{"RegReminders", "TestVals", "0 0 5"},
               {"RegReminders", "Empty", ""},
               {"Sub\\Key With Blanks", "na=me]", awkward},
               {awkward, awkward, awkward},
               // Names that would start a comment line.
               {"RegReminders", ";Semicolon", "1"},
               {"RegReminders", "#Hash", "2"}};
  for (const auto& t : texts) ASSERT_TRUE(p.WriteText(t.key, t.name, t.value)) << t.name;
  ASSERT_TRUE(p.WriteBinary("RegReminders", "Schedules", AllBytes()));
  ASSERT_TRUE(p.WriteBinary("RegReminders", "Nothing", {}));

  Profile again("Ravencroft", "Tallyburn");  // a fresh reader of the same file
  for (const auto& t : texts) EXPECT_EQ(again.ReadText(t.key, t.name), t.value) << t.name;
  EXPECT_EQ(again.ReadBinary("RegReminders", "Schedules"), AllBytes());
  EXPECT_EQ(again.ReadBinary("RegReminders", "Nothing"), std::vector<std::uint8_t>{});
#ifndef _WIN32
  // A heading line, then per key a blank line and its name, then one line per
  // value: nothing a value holds breaks a line.
  std::string file = Slurp(p.FilePath());
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1 + 3 * 2 + 8);
#endif
}

TEST(Profile, NamesIgnoreCaseAndKindsDoNotMix) {
  Profile p("Ravencroft", "Tallyburn");
  ASSERT_TRUE(p.WriteText("RegReminders", "TestVals", "1 3 5"));
  ASSERT_TRUE(p.WriteBinary("RegReminders", "Schedules", AllBytes()));
  EXPECT_EQ(p.ReadText("regreminders", "TESTVALS"), "1 3 5");
  // Asking for a value as the other kind finds nothing; it is not converted.
  EXPECT_FALSE(p.ReadBinary("RegReminders", "TestVals"));
  EXPECT_FALSE(p.ReadText("RegReminders", "Schedules"));
  // Rewriting under another spelling replaces the value in place.
  ASSERT_TRUE(p.WriteText("REGREMINDERS", "testvals", "0 0"));
  EXPECT_EQ(p.ReadText("RegReminders", "TestVals"), "0 0");
  Contents c = p.Read();
  EXPECT_TRUE(c.Remove("RegReminders", "testVals"));
  EXPECT_FALSE(c.Remove("RegReminders", "testVals"));
  EXPECT_FALSE(c.ReadText("RegReminders", "TestVals"));
}

TEST(Profile, DamagedLinesAreSkippedAndTheRestRead) {
  Contents c = Contents::Parse(
      "; comment\n"
      "Orphan=text:before any key\n"
      "[Good]\r\n"
      "A=text:one\r\n"
      "B=hex:0g\n"       // not hex
      "C=hex:abc\n"      // odd length
      "D=text:bad\\q\n"  // unknown escape
      "E=unknown:1\n"
      "=text:no name\n"
      "F=hex:00ff\n"
      "[Unclosed\n"
      "G=text:under a broken key\n"
      "[Next]\n"
      "H=text:two");  // no final line break
  EXPECT_EQ(c.ReadText("Good", "A"), "one");
  EXPECT_EQ(c.ReadBinary("Good", "F"), (std::vector<std::uint8_t>{0x00, 0xff}));
  // G is looked up under Good as well, because a broken heading must end the key before it rather
  // than let its lines fall into that key.
  for (const char* name : {"B", "C", "D", "E", "G"}) {
    EXPECT_FALSE(c.ReadText("Good", name)) << name;
    EXPECT_FALSE(c.ReadBinary("Good", name)) << name;
  }
  EXPECT_FALSE(c.ReadText("Unclosed", "G"));
  EXPECT_EQ(c.ReadText("Next", "H"), "two");
}

TEST(Profile, FailedWriteKeepsTheStoredValues) {
  Profile p("Ravencroft", "Tallyburn");
  ASSERT_TRUE(p.WriteText("RegReminders", "TestVals", "kept"));
#ifndef _WIN32
  const std::string before = Slurp(p.FilePath());
#endif
  p.SetWriteFaults({.failAfterBytes = 10});
  EXPECT_FALSE(p.WriteText("RegReminders", "TestVals", "lost"));
#ifndef _WIN32
  EXPECT_EQ(Slurp(p.FilePath()), before);
#endif
  EXPECT_EQ(p.ReadText("RegReminders", "TestVals"), "kept");
}

#ifndef _WIN32

TEST(Profile, StoreThatCannotBeReadWholeIsNeverReplaced) {
  Profile p("Ravencroft", "Tallyburn");
  // A file too large to be a store: its first part holds a value.
  {
    std::ofstream out(p.FilePath(), std::ios::binary);
    out << "[RegReminders]\nTestVals=text:kept\n";
    // 257 lines of 65537 bytes make 16,843,009 bytes, just over 16 MiB. Each filler line is a
    // comment, so the text itself is well formed and size is the reason for refusal.
    const std::string filler(1 << 16, ';');
    for (int i = 0; i < 257; ++i) out << filler << '\n';
  }
  const auto size = fs::file_size(p.FilePath());
  EXPECT_FALSE(p.WriteText("RegReminders", "Schedules", "lost"));
  {
    // Having the lock does not mean the store could be read: Locked is true while Commit refuses.
    // The block ends the transaction, so its lock is gone before the next write.
    Transaction t(p);
    ASSERT_TRUE(t.Locked());
    EXPECT_FALSE(t.Commit());
  }
  EXPECT_EQ(fs::file_size(p.FilePath()), size);
  EXPECT_FALSE(p.ReadText("RegReminders", "TestVals")) << "read as no store at all";

  // A pipe in its place is refused at once, without blocking.
  fs::remove(p.FilePath());
  // Opening a pipe for reading normally waits for a writer, and none exists here.
  ASSERT_EQ(mkfifo(p.FilePath().c_str(), 0600), 0);
  EXPECT_FALSE(p.WriteText("RegReminders", "TestVals", "x"));
  EXPECT_TRUE(fs::is_fifo(p.FilePath()));
}

TEST(Transaction, LockKeepsOtherProcessesOutUntilReleased) {
  Profile p("Ravencroft", "Tallyburn");
  {
    Transaction held(p);
    ASSERT_TRUE(held.Locked());
    // The child reports 1 if it got the lock. A crashed child gives -1, so it cannot pass for one
    // that was kept out.
    EXPECT_EQ(InChild([&] {
                Transaction other(p, 200);
                return other.Locked() ? 1 : 0;
              }),
              0);
  }
  EXPECT_EQ(InChild([&] {
              Transaction other(p, 200);
              return other.Locked() && other.Commit() ? 0 : 1;
            }),
            0);
}

TEST(Transaction, ConcurrentReadChangeWritesLoseNothing) {
  Profile p("Ravencroft", "Tallyburn");
  constexpr int kProcesses = 4;
  constexpr int kRounds = 25;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int r = 0; r < kRounds; ++r) {
        // The count is read from the transaction's own contents, after the lock is taken. Read
        // before it, two children could both see 7 and both store 8, losing one step.
        Transaction t(p);
        long n = std::atol(t.contents().ReadText("Count", "N").value_or("0").c_str());
        t.contents().WriteText("Count", "N", std::to_string(n + 1));
        if (!t.Commit()) _exit(1);
      }
      // Without this exit the child would go on with the outer loop and fork children of its own.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(p.ReadText("Count", "N"), std::to_string(kProcesses * kRounds));
}

TEST(Profile, StoreOfTooManyEntriesIsRefusedAndNeverReplaced) {
  Profile p("Ravencroft", "Tallyburn");
  // The limit holds, keys and value lines together; one more is refused.
  auto write = [&](std::size_t lines) {
    std::ofstream out(p.FilePath(), std::ios::binary);
    out << "[RegReminders]\nTestVals=text:kept\n";
    // The key, TestVals and Last take three entries and the loop adds lines - 3, so the total is
    // exactly `lines` when that is at least 3. Numbers as names keep the entries distinct.
    for (std::size_t i = 3; i < lines; ++i) out << i << "=text:\n";
    out << "Last=text:last\n";
  };
  write(Contents::kEntryLimit);
  std::string problem = "not cleared";
  EXPECT_EQ(p.Read(&problem).ReadText("RegReminders", "Last"), "last");
  EXPECT_EQ(problem, "");

  // Made of many short lines, as a hostile store would be: 15 MB, more than
  // a million values. It reads as no store at all, with the reason, and a
  // write leaves it as it was.
  {
    std::ofstream out(p.FilePath(), std::ios::binary);
    out << "[RegReminders]\nTestVals=text:kept\n";
    // Five-digit names give lines of 12 bytes, 15,000,000 in all. Names repeat after 90000 lines,
    // which still leaves far more distinct ones than the limit.
    for (int i = 0; i < 1250000; ++i) out << 10000 + i % 90000 << "=text:\n";
  }
  const auto size = fs::file_size(p.FilePath());
  const Contents read = p.Read(&problem);
  EXPECT_FALSE(read.ReadText("RegReminders", "TestVals"));
  EXPECT_TRUE(read.TooLarge());
  EXPECT_EQ(problem, "holds more than 10000 entries");
  EXPECT_FALSE(p.WriteText("RegReminders", "Schedules", "lost"));
  EXPECT_EQ(fs::file_size(p.FilePath()), size);

  write(Contents::kEntryLimit + 1);
  EXPECT_FALSE(p.Read().ReadText("RegReminders", "TestVals"));
}

TEST(Profile, ReadSaysWhyAStoreThatIsThereCannotBeUsed) {
  Profile p("Ravencroft", "Tallyburn");
  std::string problem = "not cleared";
  p.Read(&problem);
  EXPECT_EQ(problem, "") << "no store is no problem";

  fs::create_directory(p.FilePath());
  p.Read(&problem);
  EXPECT_EQ(problem, "is not a regular file");
  fs::remove(p.FilePath());

  fs::create_symlink(p.FilePath(), p.FilePath());  // a link to itself
  p.Read(&problem);
  EXPECT_EQ(problem, "cannot be read: Too many levels of symbolic links");
  fs::remove(p.FilePath());

  // A value line whose value does not decode is remembered by name.
  const Contents c = Contents::Parse("[RegReminders]\nSchedules=hex:abc\nTestVals=text:1 2\n");
  EXPECT_TRUE(c.Damaged("regreminders", "SCHEDULES"));
  EXPECT_FALSE(c.Damaged("RegReminders", "TestVals"));
  EXPECT_FALSE(c.ReadBinary("RegReminders", "Schedules"));
}
#endif

TEST(Profile, RemovingAValueKeepsTheOthersFindable) {
  Contents c;
  for (const char* name : {"A", "B", "C", "D"}) c.WriteText("Key", name, name);
  // Taking an entry from the middle moves the later ones up, so C and D would be missed if lookups
  // still used their old positions.
  EXPECT_TRUE(c.Remove("key", "b"));
  for (const char* name : {"A", "C", "D"}) EXPECT_EQ(c.ReadText("Key", name), name) << name;
  c.WriteText("Key", "B", "again");
  EXPECT_EQ(Contents::Parse(c.Serialize()).ReadText("KEY", "b"), "again");
  // A name added again after removal goes to the end, not back to its former place.
  EXPECT_NE(c.Serialize().find("A=text:A\nC=text:C\nD=text:D\nB=text:again\n"), std::string::npos)
      << c.Serialize();
}

// Short lists are searched in order, longer ones through a table: both
// sides of the change and a table that has grown a few times find every
// name in any case, after removals and rewrites, in keys as in values.
TEST(Profile, ManyNamesStayFindableInAnyCase) {
  for (const int count : {8, 9, 17, 300}) {
    SCOPED_TRACE(count);
    Contents c;
    auto value = [](int i) { return "Value" + std::to_string(i); };
    for (int i = 0; i < count; ++i) {
      c.WriteText("Key", value(i), std::to_string(i));
      c.WriteText(value(i), "N", std::to_string(i));  // as many keys
    }
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(c.ReadText("KEY", "VALUE" + std::to_string(i)), std::to_string(i)) << i;
      ASSERT_EQ(c.ReadText("value" + std::to_string(i), "n"), std::to_string(i)) << i;
    }
    EXPECT_FALSE(c.ReadText("Key", value(count)));
    EXPECT_FALSE(c.ReadText(value(count), "N"));

    // Removing the first, one in the middle and the last moves the others
    // down; a rewrite under another spelling keeps the value's place.
    for (const int gone : {0, count / 2, count - 1}) EXPECT_TRUE(c.Remove("key", value(gone)));
    c.WriteText("Key", "value1", "again");
    const Contents reread = Contents::Parse(c.Serialize());
    for (const Contents* contents : {static_cast<const Contents*>(&c), &reread}) {
      for (int i = 0; i < count; ++i) {
        const auto found = contents->ReadText("Key", value(i));
        if (i == 0 || i == count / 2 || i == count - 1) {
          EXPECT_FALSE(found) << i;
        } else {
          EXPECT_EQ(found, i == 1 ? "again" : std::to_string(i)) << i;
        }
      }
    }
    const std::string text = reread.Serialize();
    EXPECT_EQ(text, c.Serialize());
    EXPECT_LT(text.find("Value1=text:again\n"), text.find("Value2=text:2\n"));
  }
}

#ifndef _WIN32
TEST(Profile, WithoutAPerUserFolderNothingIsReadOrWritten) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as a user without a home";
  const std::string seen = velko::test::WithoutHome(velko::test::kNobody, [] {
    Profile p("Ravencroft", "Tallyburn");
    const bool written = p.WriteText("RegReminders", "TestVals", "1 2 3");
    return "path '" + p.FilePath() + "' written " + (written ? "yes" : "no");
  });
  EXPECT_EQ(seen, "path '' written no");
  EXPECT_FALSE(fs::exists(".lock")) << "no lock in the current folder";
}
#endif
