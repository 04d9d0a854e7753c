#include "platform/files/Folders.h"
#include "platform/shell/Shell.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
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

// An unset variable and an empty one both give "", because building a std::string from the null
// that getenv returns for an unset name is undefined.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A file that cannot be opened reads as "", so callers can poll a path before it exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier contents. The stream is a temporary, so the file is flushed and closed when the
// statement ends; a script written here can therefore be executed straight afterwards.
void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Our children that have ended but were not reaped.
int ZombieChildren() {
  int zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes have no readable stat line and are skipped, as is a
    // process that ends during the scan.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold blanks or ")". Searching from the
    // end copes with that: "42 (a) b) Z 7" leaves "Z 7" after skipping the parenthesis and the
    // blank, so the state is Z and the parent is 7.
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

// Polls for about 3 s (300 waits of 10 ms) and checks once more after the last wait, so a
// condition met during that wait still counts.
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
  // Each case must give the same folder: with HOME=/h, the relative value "relative/data" is
  // ignored and /h/.local/share/Ravencroft results, just as for an unset variable.
  for (const auto& c : cases) {
    if (c.value) {
      setenv("XDG_DATA_HOME", c.value, 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(DataFolder(), home + "/.local/share/Ravencroft") << c.name;
  }
  // The environment belongs to the whole process, so the saved value goes back before other code
  // asks for DataFolder() again.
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
  // getpwuid returns a pointer into storage that a later lookup may overwrite, so the folder is
  // copied into the returned string at once. Null means no entry was found.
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
                          // The answers come back as one string, so they are joined with "|". For
                          // a home of /home/u the expected text is
                          // "/home/u|/home/u/.config|/home/u/.local/share|"; the empty last part
                          // means nothing is reported missing.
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
  // The checks at the end prove that nothing was created only if this path is absent beforehand.
  ASSERT_FALSE(fs::exists("/nonexistent"));
  EXPECT_EQ(WithoutHome(kNobody,
                        [] {
                          // Five empty answers joined by four bars give "||||", so a single
                          // non-empty folder breaks the comparison.
                          return HomeFolder() + "|" + ConfigHome() + "|" + DataFolder() + "|" +
                                 ConfigFolder() + "|" + AutostartFolder();
                        }),
            "||||");
  EXPECT_NE(WithoutHome(kNobody, [] { return PerUserFoldersMissing(); }).find("no home folder"),
            std::string::npos);
  // An empty home joined with "/.config" or "/.local" would name a folder in the root directory,
  // which root-level leftovers here would reveal.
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
  // The script records its argument count and its own path. The marker path is in single quotes
  // because its folder name contains a blank, which the shell would otherwise split on.
  Spit(program, "#!/bin/sh\necho \"$#:$0\" > '" + marker + "'\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  ASSERT_TRUE(StartProgram(program));
  // The shell creates the marker before echo writes to it, so existence is not enough; the newline
  // shows that the whole line has arrived.
  ASSERT_TRUE(WaitFor([&] { return Slurp(marker).find('\n') != std::string::npos; }));
  EXPECT_EQ(Slurp(marker), "0:" + program + "\n");  // no arguments were added
  EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; }));
}

TEST(StartProgram, RefusesWhatCannotRun) {
  const std::string plain = DataFolder() + "/not-executable";
  // The text is a valid script, but a file created this way has no execute bit, so permission
  // alone is the reason for refusal.
  Spit(plain, "#!/bin/sh\n");
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"empty", ""},
               {"missing", DataFolder() + "/no such program"},
               {"command with arguments is one path", "/bin/echo hello"},
               {"not executable", plain}};
  for (const auto& c : cases) EXPECT_FALSE(StartProgram(c.path)) << c.name;
  // A start that fails must not leave an unreaped child either.
  EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; }));
}

namespace {
// QDesktopServices calls the slot by its name through Qt's meta-object, hence Q_OBJECT and the
// .moc include at the end of the file.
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

#include "ShellTest.moc"
