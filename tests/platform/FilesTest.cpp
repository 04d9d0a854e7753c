// Whole-file reads and replacing writes, the same cases against the POSIX
// and the Win32 back-end; what only one system has (mode bits, owners,
// symbolic links, a writer killed by a signal; the access list, the
// hidden mark, a file held without sharing) in that system's part.
#include "platform/files/Files.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#undef ReplaceFile  // windows.h's own (ReplaceFileA) by that name
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/Folders.h"
#include "tests/support/HomeTest.h"

namespace fs = std::filesystem;
using namespace velko::shell;

namespace {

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

// The names in `folder` that begin with `prefix`.
std::vector<std::string> NamesBeginning(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

}  // namespace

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
#ifdef _WIN32
  const std::string fifo =
      "\\\\.\\pipe\\velko-files-test-" + std::to_string(::GetCurrentProcessId());
  const HANDLE server =
      ::CreateNamedPipeA(fifo.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
#else
  const std::string fifo = DataFolder() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#endif
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadFileBytes(fifo, 100, out));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
#ifdef _WIN32
  ::CloseHandle(server);
#endif
}

TEST(Files, ReplaceWritesWholeAndKeepsPermissions) {
  const std::string path = DataFolder() + "/whole.bin";
  ASSERT_TRUE(ReplaceFile(path, Bytes("first, longer contents")));
#ifdef _WIN32
  // The marks a user set stay.
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(ReplaceFile(path, Bytes("short")));
  EXPECT_EQ(Slurp(path), "short");
  EXPECT_TRUE(::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  const fs::perms kept = fs::status(path).permissions() & fs::perms::all;
#else
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(ReplaceFile(path, Bytes("short")));
  EXPECT_EQ(Slurp(path), "short");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
#endif
  // Where the new file cannot be made unnamed and named afterwards, it is
  // written under a name from the start, and nothing is left either.
  for (bool named : {true, false}) {
    WriteFaults faults;
    faults.namedTemporary = named;
    faults.failNaming = !named;
    ASSERT_TRUE(ReplaceFile(path, Bytes(named ? "named" : "not named"), &faults));
    EXPECT_EQ(Slurp(path), named ? "named" : "not named");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, kept);
  }
  EXPECT_EQ(NamesBeginning(DataFolder(), "whole.bin"), std::vector<std::string>{"whole.bin"});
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

#ifdef _WIN32
// What a dead writer left beside the target (a named half file) goes at
// the next replace once it is a minute old; a younger one, one another
// writer holds open, and one beside another file stay.
TEST(Files, AKilledWritersFileGoesOnceAMinuteOld) {
  const std::string folder = DataFolder() + "/killed";
  ASSERT_TRUE(MakeFolders(folder));
  const std::string path = folder + "/target.bin";
  Spit(path, "the old contents");
  const std::string old = path + ".tmp-Dead01", young = path + ".tmp-Young1",
                    held = path + ".tmp-Held01", other = folder + "/other.bin.tmp-Dead02";
  for (const std::string& f : {old, young, held, other}) Spit(f, "a half file");
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{};
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= 120ull * 10000000ull;  // two minutes, in 100 ns
  const FILETIME minutesAgo{t.LowPart, t.HighPart};
  for (const std::string& f : {old, held, other}) {
    const HANDLE h = ::CreateFileA(f.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << f;
    ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &minutesAgo)) << f;
    ::CloseHandle(h);
  }
  // Held the way a writer holds its file: open without sharing.
  const HANDLE holder = ::CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ReplaceFile(path, Bytes("fresh")));
  EXPECT_EQ(Slurp(path), "fresh");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(other));
  ::CloseHandle(holder);
}
#else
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
#endif

// Without a write permission for anyone (POSIX), or marked read-only
// (Windows), a file is the user's to keep.
TEST(Files, ReplaceLeavesReadOnlyFileAlone) {
  const std::string path = DataFolder() + "/locked.bin";
  Spit(path, "keep");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string why;
  errno = 0;
  EXPECT_FALSE(ReplaceFile(path, Bytes("lost"), nullptr, &why));
  EXPECT_EQ(errno, EACCES);
  EXPECT_NE(why.find("read-only"), std::string::npos) << why;
  EXPECT_EQ(Slurp(path), "keep");
  EXPECT_FALSE(ReplaceFile(DataFolder(), Bytes("x")));  // a folder is never replaced
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);  // for the clean-up
}

// A replacement is the old file in all but its bytes: a symbolic link
// (relative, to a file in another folder) stays a link and its target
// gets the bytes; the owner and group stay (root writing a user's file);
// a file with a second name is left alone, both names as they were, with
// the reason. (A Windows program under Wine cannot make a link; the
// velko-tool comparison in tests/windows writes through one.)
TEST(Files, ReplaceWritesThroughLinksKeepsTheOwnerAndLeavesHardLinksAlone) {
  const std::string folder = DataFolder() + "/links", elsewhere = DataFolder() + "/elsewhere";
  ASSERT_TRUE(MakeFolders(folder));
  ASSERT_TRUE(MakeFolders(elsewhere));
  const std::string target = elsewhere + "/target.bin";
  Spit(target, "old");
  std::string why = "not cleared";
#ifdef _WIN32
  const std::string link = target;
  ASSERT_TRUE(ReplaceFile(target, Bytes("through the link"), nullptr, &why)) << why;
  EXPECT_EQ(why, "");
  EXPECT_EQ(Slurp(target), "through the link");
  EXPECT_EQ(LinkedFile(target), "");
#else
  const std::string link = folder + "/link.bin";
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  fs::create_symlink("../elsewhere/target.bin", link);
  ASSERT_TRUE(ReplaceFile(link, Bytes("through the link"), nullptr, &why)) << why;
  EXPECT_EQ(why, "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Slurp(target), "through the link");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(LinkedFile(link), fs::canonical(target).string());
  EXPECT_EQ(LinkedFile(target), "");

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
#endif
  EXPECT_EQ(LinkedFile(DataFolder() + "/absent"), "");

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

TEST(Files, AFileMayRunOnceMadeExecutable) {
  const std::string path = DataFolder() + "/program";
  EXPECT_FALSE(MayRun(path)) << "no file";
  EXPECT_FALSE(MakeExecutable(path));
  Spit(path, "#!/bin/sh\n");
#ifndef _WIN32
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_FALSE(MayRun(path)) << "no execute bit";
#endif
  ASSERT_TRUE(MakeExecutable(path));
  EXPECT_TRUE(MayRun(path));
  EXPECT_FALSE(MayRun(DataFolder())) << "a folder is no program";
}
