#include "platform/files/Files.h"
#include "platform/shell/Shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/HomeTest.h"
#include "tests/support/WithoutHome.h"

namespace fs = std::filesystem;
using namespace velko::shell;
using velko::test::kNobody;
using velko::test::kSameUser;
using velko::test::WithoutHome;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Our children that have ended but were not reaped.
int ZombieChildren() {
  int zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state == 'Z') ++zombies;
  }
  return zombies;
}

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 300; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace

TEST(Folders, FollowTheXdgVariablesAndAreCreated) {
  EXPECT_EQ(DataFolder(), Env("XDG_DATA_HOME") + "/Ravencroft");
  EXPECT_EQ(AutostartFolder(), Env("XDG_CONFIG_HOME") + "/autostart");
  EXPECT_EQ(ConfigFolder(), Env("XDG_CONFIG_HOME") + "/Ravencroft");
  for (const auto& folder : {DataFolder(), AutostartFolder(), ConfigFolder()}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
}

TEST(Folders, FallBackBelowHomeWhenVariableIsUnusable) {
  const std::string home = Env("HOME");
  const std::string data = Env("XDG_DATA_HOME");
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
  } cases[] = {{"unset", nullptr}, {"empty", ""}, {"relative", "relative/data"}};
  for (const auto& c : cases) {
    if (c.value) {
      setenv("XDG_DATA_HOME", c.value, 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(DataFolder(), home + "/.local/share/Ravencroft") << c.name;
  }
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  EXPECT_TRUE(fs::is_directory(home + "/.local/share/Ravencroft"));
}

// Where a file for the user is offered first: the desktop's documents
// folder as user-dirs.dirs names it, else the environment's, else home.
TEST(Folders, DocumentsFolderIsTheDesktopsElseTheEnvironmentsElseHome) {
  const std::string home = Env("HOME");
  const std::string config = Env("XDG_CONFIG_HOME");
  for (const char* folder : {"/Dokumente", "/My \"Docs\"", "/from env", "/Later"}) {
    fs::create_directories(home + folder);
  }
  const std::string fromEnv = home + "/from env";
  struct Row {
    const char* name;
    std::optional<std::string> file;  // user-dirs.dirs
    std::optional<std::string> env;   // XDG_DOCUMENTS_DIR
    std::string expected;
  } rows[] = {
      {"the desktop's, below home",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       fromEnv, home + "/Dokumente"},
      {"an absolute path, blanks around, escapes",
       "  XDG_DOCUMENTS_DIR = \"" + home + R"(/My \"Docs\"")" + "  \n", std::nullopt,
       home + "/My \"Docs\""},
      {"the last line wins",
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOCUMENTS_DIR=\"$HOME/Later/\"\n", std::nullopt,
       home + "/Later"},
      {"a folder that is not there: the environment's", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n",
       fromEnv, fromEnv},
      {"forms the file does not have: home",
       "XDG_DOCUMENTS_DIR=$HOME/Dokumente\nXDG_DOCUMENTS_DIR=\"Dokumente\"\n"
       "#XDG_DOCUMENTS_DIR=\"$HOME/Later\"\nXDG_DOCUMENTS_DIRX=\"$HOME/Later\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Later\n",
       std::nullopt, home},
      {"no file, the environment's", std::nullopt, fromEnv, fromEnv},
      {"a relative environment value: home", std::nullopt, "from env", home},
      {"nothing: home", std::nullopt, std::nullopt, home},
  };
  for (const Row& r : rows) {
    fs::remove(config + "/user-dirs.dirs");
    if (r.file) Spit(config + "/user-dirs.dirs", *r.file);
    if (r.env) {
      setenv("XDG_DOCUMENTS_DIR", r.env->c_str(), 1);
    } else {
      unsetenv("XDG_DOCUMENTS_DIR");
    }
    EXPECT_EQ(DocumentsFolder(), r.expected) << r.name;
  }
  unsetenv("XDG_DOCUMENTS_DIR");
  EXPECT_FALSE(fs::exists(home + "/Gone")) << "nothing is created";
}

TEST(Folders, ProgramPathNamesThisTestProgram) {
  EXPECT_EQ(fs::path(ProgramPath()).filename(), "shell_tests");
  EXPECT_TRUE(fs::path(ProgramPath()).is_absolute());
}

namespace {

// The home the password database gives this user ("" when none).
std::string PasswordHome() {
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

}  // namespace

TEST(Folders, WithoutHomeTheyFallBackToThePasswordDatabase) {
  const std::string home = PasswordHome();
  ASSERT_FALSE(home.empty());
  ASSERT_TRUE(fs::is_directory(home));
  // Only the bases are asked for: nothing is created in the real home.
  EXPECT_EQ(WithoutHome(kSameUser,
                        [] {
                          return HomeFolder() + "|" + ConfigHome() + "|" + DataHome() + "|" +
                                 PerUserFoldersMissing();
                        }),
            home + "|" + home + "/.config|" + home + "/.local/share|");
  // A relative HOME is no more usable than a relative XDG variable.
  EXPECT_EQ(WithoutHome(kSameUser,
                        [] {
                          setenv("HOME", "relative/home", 1);
                          setenv("XDG_CONFIG_HOME", "relative/config", 1);
                          return ConfigHome();
                        }),
            home + "/.config");
}

TEST(Folders, WithoutAnyHomeThereAreNoFoldersAndNothingIsCreated) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as a user without a home";
  ASSERT_FALSE(fs::exists("/nonexistent"));
  EXPECT_EQ(WithoutHome(kNobody,
                        [] {
                          return HomeFolder() + "|" + ConfigHome() + "|" + DataFolder() + "|" +
                                 ConfigFolder() + "|" + AutostartFolder();
                        }),
            "||||");
  EXPECT_NE(WithoutHome(kNobody, [] { return PerUserFoldersMissing(); }).find("no home folder"),
            std::string::npos);
  EXPECT_FALSE(fs::exists("/.config"));
  EXPECT_FALSE(fs::exists("/.local"));
  EXPECT_FALSE(fs::exists("/nonexistent"));
}

TEST(StartProgram, RunsTheWholeTextAsPathAndLeavesNoZombie) {
  // A path with blanks, as a program in a folder like "My Programs" has.
  const std::string folder = DataFolder() + "/My Programs";
  ASSERT_TRUE(MakeFolders(folder));
  const std::string marker = folder + "/ran";
  const std::string program = folder + "/Register Now";
  Spit(program, "#!/bin/sh\necho \"$#:$0\" > '" + marker + "'\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  ASSERT_TRUE(StartProgram(program));
  ASSERT_TRUE(WaitFor([&] { return Slurp(marker).find('\n') != std::string::npos; }));
  EXPECT_EQ(Slurp(marker), "0:" + program + "\n");  // no arguments were added
  EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; }));
}

TEST(StartProgram, RefusesWhatCannotRun) {
  const std::string plain = DataFolder() + "/not-executable";
  Spit(plain, "#!/bin/sh\n");
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"empty", ""},
               {"missing", DataFolder() + "/no such program"},
               {"command with arguments is one path", "/bin/echo hello"},
               {"not executable", plain}};
  for (const auto& c : cases) EXPECT_FALSE(StartProgram(c.path)) << c.name;
  EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; }));
}

namespace {
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> seen;
 public slots:
  void open(const QUrl& url) { seen.append(url); }
};
}  // namespace

TEST(OpenAddress, HandsWebAddressesAndFilesToTheHandler) {
  // The handlers registered here answer before any desktop service, so no
  // browser starts.
  UrlCatcher catcher;
  for (const char* scheme : {"https", "file"}) {
    QDesktopServices::setUrlHandler(scheme, &catcher, "open");
  }
  EXPECT_TRUE(OpenAddress("https://register.lumbervale.example/stonewarden"));
  EXPECT_TRUE(OpenAddress("/tmp/some file.txt"));
  EXPECT_FALSE(OpenAddress(""));
  EXPECT_FALSE(OpenAddress("   "));
  for (const char* scheme : {"https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
  // Without a handler and without a desktop session nothing can open it.
  EXPECT_FALSE(OpenAddress("https://register.lumbervale.example/stonewarden"));
  ASSERT_EQ(catcher.seen.size(), 2);
  EXPECT_EQ(catcher.seen[0].toString(), "https://register.lumbervale.example/stonewarden");
  EXPECT_EQ(catcher.seen[1].toLocalFile(), "/tmp/some file.txt");
}

// ---- Files

TEST(Files, ReadStopsAtLimitAndFailsOnMissingFile) {
  const std::string path = DataFolder() + "/read.bin";
  Spit(path, "0123456789");
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(ReadFileBytes(path, 4, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "0123");
  ASSERT_TRUE(ReadFileBytes(path, 100, out));
  EXPECT_EQ(out.size(), 10u);
  out = {1, 2};
  EXPECT_FALSE(ReadFileBytes(DataFolder() + "/absent", 100, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(ReadFileBytes(DataFolder(), 100, out));  // a folder is not a file
  // A pipe with no writer is refused at once instead of blocking the reader.
  const std::string fifo = DataFolder() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadFileBytes(fifo, 100, out));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Files, ReplaceWritesWholeAndKeepsPermissions) {
  const std::string path = DataFolder() + "/whole.bin";
  ASSERT_TRUE(ReplaceFile(path, Bytes("first, longer contents")));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(ReplaceFile(path, Bytes("short")));
  EXPECT_EQ(Slurp(path), "short");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Where the new file cannot be made unnamed and named afterwards, it is
  // written under a name from the start, and nothing is left either.
  for (bool named : {true, false}) {
    WriteFaults faults;
    faults.namedTemporary = named;
    faults.failNaming = !named;
    ASSERT_TRUE(ReplaceFile(path, Bytes(named ? "named" : "not named"), &faults));
    EXPECT_EQ(Slurp(path), named ? "named" : "not named");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(DataFolder())) {
    const std::string name = e.path().filename();
    if (name.rfind("whole.bin", 0) == 0) beside.push_back(name);
  }
  EXPECT_EQ(beside, std::vector<std::string>{"whole.bin"});
}

TEST(Files, FailedReplaceKeepsOldFileAndLeavesNoLeftovers) {
  const std::string folder = DataFolder() + "/faults";
  ASSERT_TRUE(MakeFolders(folder));
  const std::string path = folder + "/target.bin";
  const std::string old = "the old contents";
  const std::string fresh(100000, 'x');
  struct Case {
    const char* name;
    WriteFaults faults;
  } cases[] = {{"disk full at once", {.failAfterBytes = 0}},
               {"disk full midway", {.failAfterBytes = 5000}},
               {"disk full at the last byte", {.failAfterBytes = 99999}},
               {"flush fails", {.failSync = true}},
               {"rename fails", {.failRename = true}}};
  for (const auto& c : cases) {
    Spit(path, old);
    EXPECT_FALSE(ReplaceFile(path, Bytes(fresh), &c.faults)) << c.name;
    EXPECT_EQ(Slurp(path), old) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << c.name;
  }
}

// A writer killed before its file has its name leaves the old file and
// nothing beside it. What a dead writer did leave beside it (a file named
// but not yet renamed, or on a file system that cannot make unnamed files
// a half file a minute old) goes at the next replace; a file another
// writer holds stays.
TEST(Files, AKilledWriterLeavesNothingBehind) {
  const std::string folder = DataFolder() + "/killed";
  ASSERT_TRUE(MakeFolders(folder));
  const std::string path = folder + "/target.bin";
  const std::string old = "the old contents";
  auto killedWriting = [&](bool named) {
    const pid_t child = fork();
    if (child == 0) {
      WriteFaults faults;
      faults.namedTemporary = named;
      faults.afterWrite = [] { raise(SIGKILL); };
      ReplaceFile(path, Bytes(std::string(100000, 'x')), &faults);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    return out;
  };
  Spit(path, old);
  ASSERT_TRUE(killedWriting(false));
  EXPECT_EQ(Slurp(path), old);
  EXPECT_EQ(names(), std::vector<std::string>{"target.bin"});

  // A named half file stays while it may still be someone's: held, or
  // younger than a minute.
  ASSERT_TRUE(killedWriting(true));
  EXPECT_EQ(Slurp(path), old);
  std::string left;
  for (const std::string& n : names()) {
    if (n != "target.bin") left = folder + "/" + n;
  }
  ASSERT_FALSE(left.empty());
  const std::string young = path + ".tmp-Young1", linked = path + ".new-Linkd1",
                    held = path + ".new-Held01", other = folder + "/other.bin.new-Dead01";
  for (const std::string& f : {young, linked, held, other}) Spit(f, "a half file");
  const int holder = open(held.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const timespec minutesAgo[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
  utimensat(AT_FDCWD, left.c_str(), minutesAgo, 0);
  ASSERT_TRUE(ReplaceFile(path, Bytes("fresh")));
  EXPECT_EQ(Slurp(path), "fresh");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(linked));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(other));
  close(holder);
}

TEST(Files, ReplaceLeavesReadOnlyFileAlone) {
  const std::string path = DataFolder() + "/locked.bin";
  Spit(path, "keep");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_FALSE(ReplaceFile(path, Bytes("lost")));
  EXPECT_EQ(Slurp(path), "keep");
  EXPECT_FALSE(ReplaceFile(DataFolder(), Bytes("x")));  // a folder is never replaced
}

// A replacement is the old file in all but its bytes: a symbolic link
// (relative, to a file in another folder) stays a link and its target
// gets the bytes; the owner and group stay (root writing a user's file);
// a file with a second name is left alone, both names as they were, with
// the reason.
TEST(Files, ReplaceWritesThroughLinksKeepsTheOwnerAndLeavesHardLinksAlone) {
  const std::string folder = DataFolder() + "/links", elsewhere = DataFolder() + "/elsewhere";
  ASSERT_TRUE(MakeFolders(folder));
  ASSERT_TRUE(MakeFolders(elsewhere));
  const std::string target = elsewhere + "/target.bin", link = folder + "/link.bin";
  Spit(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  fs::create_symlink("../elsewhere/target.bin", link);
  std::string why = "not cleared";
  ASSERT_TRUE(ReplaceFile(link, Bytes("through the link"), nullptr, &why)) << why;
  EXPECT_EQ(why, "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Slurp(target), "through the link");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  if (geteuid() == 0) {
    ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
    ASSERT_TRUE(ReplaceFile(target, Bytes("still theirs")));
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(Slurp(target), "still theirs");
  } else {
    std::printf("(not root: the owner's part needs a file of another owner)\n");
  }

  const std::string second = elsewhere + "/second-name.bin";
  fs::create_hard_link(target, second);
  errno = 0;
  EXPECT_FALSE(ReplaceFile(link, Bytes("lost"), nullptr, &why));
  EXPECT_EQ(errno, EMLINK);
  EXPECT_EQ(why,
            "it has 2 hard links, and a new file in its place would leave the other names with "
            "the old contents");
  EXPECT_EQ(Slurp(target), Slurp(second));
  EXPECT_NE(Slurp(second), "lost");
}

TEST(Files, CreateIfMissingNeverTruncates) {
  const std::string path = DataFolder() + "/created.bin";
  ASSERT_TRUE(CreateFileIfMissing(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  Spit(path, "data");
  ASSERT_TRUE(CreateFileIfMissing(path));
  EXPECT_EQ(Slurp(path), "data");
  EXPECT_FALSE(CreateFileIfMissing(DataFolder()));
}

#include "ShellTest.moc"
