// Runs the built velko-tool's scramble command: the secret on standard
// input goes into the settings file in the form the login script reads,
// and nowhere else.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/settings/Secrets.h"
#include "platform/settings/Settings.h"
#include "tests/support/HomeTest.h"
#include "tests/support/OtherUser.h"
#include "tests/support/RunTool.h"

namespace {

namespace fs = std::filesystem;
namespace cfg = velko::settings;
using testing::HasSubstr;

using Result = velko::test::ToolRun;

// XDG_CONFIG_HOME must be set before this is called, because a path cannot be built from a null
// pointer.
fs::path ConfigFolder() {
  return fs::path(std::getenv("XDG_CONFIG_HOME"));
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// velko-tool with `input` on its standard input.
Result Scramble(const std::vector<std::string>& words, const std::string& input) {
  return velko::test::RunTool(VELKO_TOOL_PATH, words, {.input = input});
}

bool RunByRoot() {
  return ::geteuid() == 0;
}

struct stat StatOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st;
}

// The clear text of a stored secret.
std::string Unscrambled(const cfg::Settings& s, std::string_view name) {
  // Applying ScrambleBytes to the stored bytes with the file's key brings the clear text back, so
  // one function serves both directions.
  auto bytes = cfg::FromHex(s.Get(name));
  if (!bytes) return "(not hexadecimal)";
  cfg::ScrambleBytes(bytes->data(), bytes->size(), s.Get(cfg::kNetworkScramblingKey));
  return std::string(bytes->begin(), bytes->end());
}

mode_t ModeOf(const fs::path& p) {
  // The zeroed struct makes a failed stat read as mode 0, which matches neither 0600 nor 0644.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// NetworkUserId is present and NetworkPassword is not, so the same text serves for replacing a
// line and for adding one.
const char kSettings[] =
    "# the deployment\n"
    "NetworkScramblingKey=kqjvmtaz\n"
    "NetworkUserId=00\n"
    "DefaultDialNumber=555-0199\n";

}  // namespace

TEST(ToolScramble, WritesTheSecretsScrambledAndKeepsEverythingElse) {
  const fs::path file = ConfigFolder() / "velko.conf";
  std::ofstream(file) << kSettings;
  ::chmod(file.c_str(), 0600);
  Result id = Scramble({"scramble", "NetworkUserId", file.string()}, "QX7vM2PA\r\n");
  EXPECT_EQ(id.status, 0) << id.err;
  EXPECT_EQ(id.out, "NetworkUserId written to " + file.string() + ", scrambled\n");
  EXPECT_EQ(id.err, "");
  // The programs' own file when none is named.
  ::setenv("VELKO_SETTINGS", file.c_str(), 1);
  Result pw = Scramble({"scramble", "NetworkPassword"}, "hqxTr9\nand more that is no secret");
  ::unsetenv("VELKO_SETTINGS");
  EXPECT_EQ(pw.status, 0) << pw.err;

  const std::string text = Slurp(file);
  EXPECT_THAT(text, testing::StartsWith("# the deployment\nNetworkScramblingKey=kqjvmtaz\n"
                                        "NetworkUserId="));
  EXPECT_THAT(text, HasSubstr("\nDefaultDialNumber=555-0199\nNetworkPassword="));
  for (const std::string& output : {text, id.out, id.err, pw.out, pw.err}) {
    EXPECT_THAT(output, testing::Not(HasSubstr("QX7vM2PA")));
    EXPECT_THAT(output, testing::Not(HasSubstr("hqxTr9")));
  }
  auto s = cfg::Settings::ReadFile(file.string());
  ASSERT_TRUE(s);
  EXPECT_EQ(Unscrambled(*s, cfg::kNetworkUserId), "QX7vM2PA");
  EXPECT_EQ(Unscrambled(*s, cfg::kNetworkPassword), "hqxTr9");
  // The 'v' equal to its key character is a zero byte of the stored form.
  EXPECT_EQ(s->Get(cfg::kNetworkUserId).substr(6, 2), "00");
  EXPECT_EQ(ModeOf(file), 0600u);
}

TEST(ToolScramble, WarnsWhenOthersCanReadTheFile) {
  const fs::path file = ConfigFolder() / "shared.conf";
  std::ofstream(file) << kSettings;
  ::chmod(file.c_str(), 0644);
  Result r = Scramble({"scramble", "NetworkPassword", file.string()}, "hqxTr9\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "velko-tool scramble: warning: other users can read " + file.string() + "\n");
  EXPECT_EQ(ModeOf(file), 0644u) << "the maker's choice stays";
}

TEST(ToolScramble, RefusesAndLeavesTheFileAsItWas) {
  const fs::path file = ConfigFolder() / "velko.conf";
  struct Row {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    std::string settings;
    int status;
    const char* message;
  } rows[] = {
      {"no key in the file",
       {"scramble", "NetworkUserId", file.string()},
       "QX7vM2PA\n",
       "NetworkUserId=00\n",
       1,
       "sets no NetworkScramblingKey"},
      {"another setting",
       {"scramble", "NetworkScramblingKey", file.string()},
       "x\n",
       kSettings,
       2,
       "NAME is NetworkUserId or NetworkPassword"},
      {"nothing on standard input",
       {"scramble", "NetworkUserId", file.string()},
       "",
       kSettings,
       1,
       "must be 1 to 255 printable characters"},
      {"an empty line",
       {"scramble", "NetworkUserId", file.string()},
       "\nQX7vM2PA\n",
       kSettings,
       1,
       "must be 1 to 255 printable characters"},
      {"a control character",
       {"scramble", "NetworkUserId", file.string()},
       "QX7\tM2PA\n",
       kSettings,
       1,
       "must be 1 to 255 printable characters"},
      {"too long",
       {"scramble", "NetworkUserId", file.string()},
       std::string(256, 'A'),
       kSettings,
       1,
       "must be 1 to 255 printable characters"},
      {"no such file",
       {"scramble", "NetworkUserId", (ConfigFolder() / "none.conf").string()},
       "x\n",
       kSettings,
       1,
       "none.conf"},
      {"no file at all",
       {"scramble", "NetworkUserId"},
       "x\n",
       kSettings,
       1,
       "no settings file found"},
      {"the secret as a word",
       {"scramble", "NetworkUserId", file.string(), "QX7vM2PA"},
       "",
       kSettings,
       2,
       "usage: velko-tool scramble NAME [FILE]"},
  };
  for (const Row& row : rows) {
    std::ofstream(file, std::ios::trunc) << row.settings;
    Result r = Scramble(row.words, row.input);
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(row.message)) << row.name;
    EXPECT_EQ(Slurp(file), row.settings) << row.name;
  }
}

// Root writing a user's settings file leaves it the user's: the programs
// run by the user read it as before (a file of root's with mode 0600 they
// could not read, and would fall back to the built-in defaults).
TEST(ToolScramble, RunByRootKeepsTheFilesOwnerAndGroup) {
  if (!RunByRoot()) GTEST_SKIP() << "needs root to give the settings file another owner";
  const fs::path file = ConfigFolder() / "velko.conf";
  std::ofstream(file) << kSettings;
  ::chmod(file.c_str(), 0640);
  ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  Result r = Scramble({"scramble", "NetworkUserId", file.string()}, "QX7vM2PA\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const struct stat st = StatOf(file);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  auto s = cfg::Settings::ReadFile(file.string());
  ASSERT_TRUE(s);
  EXPECT_EQ(Unscrambled(*s, cfg::kNetworkUserId), "QX7vM2PA");
}

// A link to the settings file stays a link, and the file it leads to
// (through a relative link, or a chain of them) gets the value the
// programs read through the link.
TEST(ToolScramble, WritesThroughASymbolicLinkToItsTarget) {
  const fs::path deploy = ConfigFolder() / "deploy", target = deploy / "velko.conf";
  fs::create_directories(deploy);
  const fs::path relative = ConfigFolder() / "velko.conf", chained = ConfigFolder() / "chain.conf";
  fs::create_symlink("deploy/velko.conf", relative);
  fs::create_symlink(relative, chained);
  int n = 0;
  for (const fs::path& link : {relative, chained}) {
    SCOPED_TRACE(link.filename().string());
    std::ofstream(target, std::ios::trunc) << kSettings;
    ::chmod(target.c_str(), 0600);
    const std::string secret = "QX7vM2P" + std::to_string(++n);
    Result r = Scramble({"scramble", "NetworkUserId", link.string()}, secret + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "NetworkUserId written to " + fs::canonical(target).string() +
                         " (linked from " + link.string() + "), scrambled\n");
    EXPECT_TRUE(fs::is_symlink(relative));
    EXPECT_TRUE(fs::is_symlink(chained));
    EXPECT_EQ(fs::read_symlink(relative), "deploy/velko.conf");
    auto s = cfg::Settings::ReadFile(link.string());
    ASSERT_TRUE(s);
    EXPECT_EQ(Unscrambled(*s, cfg::kNetworkUserId), secret);
    EXPECT_EQ(ModeOf(target), 0600u);
    // Nothing was left beside the link either.
    EXPECT_EQ(std::distance(fs::directory_iterator(deploy), fs::directory_iterator()), 1);
  }
}

// What it cannot write as the programs would read it is refused with the
// reason, and the file stays as it was: a file with a second name (a new
// file in its place would leave that name the old value), a file larger
// than the programs read (or one the value would make so).
TEST(ToolScramble, RefusesWhatItCannotWriteAndSaysWhy) {
  const fs::path file = ConfigFolder() / "velko.conf";
  const fs::path other = ConfigFolder() / "other-name.conf";
  const std::string big =
      std::string(kSettings) + "#" + std::string(cfg::Settings::kFileLimit, 'x') + "\n";
  // Just below the limit, so that the new line takes it over.
  std::string nearly = kSettings;
  nearly.erase(nearly.find("NetworkUserId=00\n"), 17);
  nearly += "#" + std::string(cfg::Settings::kFileLimit - nearly.size() - 2 - 10, 'x') + "\n";
  struct Row {
    const char* name;
    std::string settings;
    std::function<void()> setUp;
    std::string message;
  } rows[] = {
      {"a hard link", kSettings, [&] { fs::create_hard_link(file, other); },
       "cannot write " + file.string() +
           ": it has 2 hard links, and a new file in its place would leave the other names "
           "with the old contents"},
      {"larger than the programs read", big, [] {},
       file.string() + " is larger than 1 MiB, so the programs do not read it; nothing written"},
      {"made larger than the programs read", nearly, [] {},
       file.string() +
           " would grow larger than 1 MiB, which the programs do not read; nothing written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(other);
    std::ofstream(file, std::ios::trunc | std::ios::binary) << row.settings;
    row.setUp();
    Result r = Scramble({"scramble", "NetworkUserId", file.string()}, "QX7vM2PA\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velko-tool scramble: " + row.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Slurp(file), row.settings);
    if (fs::exists(other)) {
      EXPECT_EQ(Slurp(other), row.settings);
    }
  }
  fs::remove(other);
}

// The new file cannot be made in the file's folder: the tool says so, and
// why. Root is let into every folder, so as root the tool runs as nobody
// on a file it may read and write, in a folder of root's.
TEST(ToolScramble, SaysWhyItCannotWriteInAFolder) {
  std::string folder;
  if (RunByRoot()) {
    folder = "/tmp/velko-scramble-XXXXXX";  // a place every user reaches
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  } else {
    folder = (ConfigFolder() / "closed").string();
    fs::create_directories(folder);
  }
  const std::string locked = folder + "/velko.conf";
  std::ofstream(locked) << kSettings;
  ::chmod(locked.c_str(), 0666);
  ::chmod(folder.c_str(), 0555);
  const std::vector<std::string> words = {"scramble", "NetworkUserId", locked};
  const velko::test::ToolOptions options{.input = "QX7vM2PA\n"};
  Result r = RunByRoot() ? velko::test::NobodysCopy(VELKO_TOOL_PATH).Run(words, options)
                         : velko::test::RunTool(VELKO_TOOL_PATH, words, options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "velko-tool scramble: cannot write " + locked + ": cannot make a file in " +
                       folder + ": Permission denied\n");
  EXPECT_EQ(Slurp(locked), kSettings);
  ::chmod(folder.c_str(), 0755);
  fs::remove_all(folder);
}

// The clear secret is in no buffer of the tool's when it ends (neither a
// stream's buffer that held standard input, nor a copy it freed): a probe
// put before it reads all of its writable memory at its exit.
TEST(ToolScramble, LeavesNoClearSecretInItsMemory) {
  const fs::path file = ConfigFolder() / "velko.conf";
  const fs::path report = ConfigFolder() / "probe.txt";
  const std::string secret = "Zq8#vW2!rT5k";
  std::string shifted = secret;
  for (char& c : shifted) ++c;
  const std::vector<std::string> env = {std::string("LD_PRELOAD=") + VELKO_SECRET_PROBE_PRELOAD,
                                        "VELKO_SECRET_PROBE=" + shifted,
                                        "VELKO_SECRET_PROBE_OUT=" + report.string()};
  for (const char* name : {"NetworkUserId", "NetworkPassword"}) {
    SCOPED_TRACE(name);
    std::ofstream(file, std::ios::trunc) << kSettings;
    fs::remove(report);
    Result r = velko::test::RunTool(VELKO_TOOL_PATH, {"scramble", name, file.string()},
                                    {.input = secret + "\nmore input\n", .setEnv = env});
    EXPECT_EQ(r.status, 0) << r.err;
    auto s = cfg::Settings::ReadFile(file.string());
    ASSERT_TRUE(s);
    EXPECT_EQ(Unscrambled(*s, name), secret);
    EXPECT_EQ(Slurp(report), "clean\n");
  }
}
