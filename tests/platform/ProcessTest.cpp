// The process runner: what a program gets, what comes back, and that a
// time limit, a program that stops reading or one that cannot start all
// end in a result.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/process/Process.h"
#include "tests/support/HomeTest.h"

namespace {

namespace proc = velko::process;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;

proc::Command Shell(const std::string& script) {
  proc::Command c;
  c.argv = {"/bin/sh", "-c", script};
  c.out = proc::Io::kPipe;
  c.err = proc::Io::kPipe;
  return c;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// True once no process `pid` exists (it was reaped), within ms; with
// `zombieToo`, one that has ended and waits to be reaped counts as gone.
bool Gone(pid_t pid, int ms, bool zombieToo = false) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (zombieToo && close != std::string::npos && text.compare(close, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ProcessRun, TheOutputsComeBackApartWithTheExitStatusAndTheInputGoesIn) {
  proc::Command c = Shell("read line; echo \"got $line\"; echo warned >&2; exit 3");
  c.in = proc::Io::kPipe;
  c.input = "hello\n";
  const proc::Result r = proc::Run(c, 10000);
  ASSERT_TRUE(r.started) << r.error;
  ASSERT_TRUE(r.ended);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.inputTaken);
  EXPECT_EQ(r.out, "got hello\n");
  EXPECT_EQ(r.err, "warned\n");
  EXPECT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 3);
  EXPECT_EQ(r.exit.ShellStatus(), 3);
  EXPECT_FALSE(r.exit.Succeeded());
  EXPECT_GT(r.exit.peakKb, 0);
}

TEST(ProcessRun, ABigOutputAndInputCrossWhileTheProgramRuns) {
  // More than a pipe holds each way: neither side may wait for the other.
  proc::Command c;
  c.argv = {"/bin/cat"};
  c.in = proc::Io::kPipe;
  c.out = proc::Io::kPipe;
  c.input = std::string(1 << 20, 'x') + "end";
  const proc::Result r = proc::Run(c, 20000);
  ASSERT_TRUE(r.ended) << r.error;
  EXPECT_TRUE(r.inputTaken);
  EXPECT_EQ(r.out.size(), c.input.size());
  EXPECT_EQ(r.out, c.input);
}

TEST(ProcessRun, KeepLastKeepsTheEndOfEachOutput) {
  proc::Command c = Shell("i=0; while [ $i -lt 500 ]; do echo line$i; i=$((i+1)); done");
  c.keepLast = 8;
  const proc::Result r = proc::Run(c, 10000);
  ASSERT_TRUE(r.ended) << r.error;
  EXPECT_EQ(r.out, "line499\n");
}

TEST(ProcessRun, StandardErrorCanJoinStandardOutput) {
  proc::Command c = Shell("echo one; echo two >&2; echo three");
  c.err = proc::Io::kToOut;
  const proc::Result r = proc::Run(c, 10000);
  ASSERT_TRUE(r.ended) << r.error;
  EXPECT_EQ(r.out, "one\ntwo\nthree\n");
  EXPECT_EQ(r.err, "");
}

TEST(ProcessRun, AProgramThatStopsReadingCostsOnlyItsInput) {
  proc::Command c = Shell("exit 0");
  c.in = proc::Io::kPipe;
  c.input = std::string(4 << 20, 'y');
  const proc::Result r = proc::Run(c, 10000);
  ASSERT_TRUE(r.ended) << r.error;
  EXPECT_TRUE(r.exit.Succeeded());
  EXPECT_FALSE(r.inputTaken);
}

TEST(ProcessRun, ASignalEndIsReportedAsTheSignal) {
  const proc::Result r = proc::Run(Shell("kill -TERM $$"), 10000);
  ASSERT_TRUE(r.ended) << r.error;
  EXPECT_FALSE(r.exit.exited);
  EXPECT_EQ(r.exit.signal, SIGTERM);
  EXPECT_EQ(r.exit.ShellStatus(), 128 + SIGTERM);
}

TEST(ProcessRun, AtTheTimeLimitTheProgramAndItsGroupAreKilled) {
  const std::string pidFile = std::string(std::getenv("TMPDIR")) + "/sleeper.pid";
  // The shell's child holds standard output open: the run must not wait
  // for it, and the group's end must take it too.
  proc::Command c = Shell("sleep 30 & echo $! > '" + pidFile + "'; echo started; wait");
  c.ownGroup = true;
  const auto start = Clock::now();
  const proc::Result r = proc::Run(c, 500);
  EXPECT_LT(SecondsSince(start), 5.0);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out, "started\n");
  pid_t sleeper = 0;
  std::ifstream(pidFile) >> sleeper;
  ASSERT_GT(sleeper, 0);
  // Orphaned, it is reaped by whoever adopts it: ended is enough.
  EXPECT_TRUE(Gone(sleeper, 5000, true)) << "the group's other process lives on";
}

TEST(ProcessRun, TheEnvironmentChangesAndTheFolderReachTheProgram) {
  ::setenv("VELKO_PROCESS_KEPT", "kept", 1);
  ::setenv("VELKO_PROCESS_GONE", "gone", 1);
  ::setenv("VELKO_PROCESS_CHANGED", "before", 1);
  const std::string folder = std::getenv("TMPDIR");
  proc::Command c =
      Shell("echo \"$VELKO_PROCESS_KEPT ${VELKO_PROCESS_GONE-unset} $VELKO_PROCESS_CHANGED\"; pwd");
  c.unsetEnv = {"VELKO_PROCESS_GONE"};
  c.setEnv = {"VELKO_PROCESS_CHANGED=after"};
  c.folder = folder;
  const proc::Result r = proc::Run(c, 10000);
  ASSERT_TRUE(r.ended) << r.error;
  EXPECT_EQ(r.out, "kept unset after\n" + std::filesystem::canonical(folder).string() + "\n");
}

TEST(ProcessRun, NoShellReadsTheWordsAndNoDescriptorBeyondTheThreeIsInherited) {
  const int open = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(open, 3);
  proc::Command c;
  c.argv = {"/bin/sh", "-c",
            "echo \"$1\"; [ -e /dev/fd/" + std::to_string(open) + " ] && echo leaked", "sh",
            "$(echo no) ; `true` *"};
  c.out = proc::Io::kPipe;
  const proc::Result r = proc::Run(c, 10000);
  ::close(open);
  ASSERT_TRUE(r.ended) << r.error;
  EXPECT_EQ(r.out, "$(echo no) ; `true` *\n");
}

TEST(ProcessRun, AProgramThatCannotStartSaysWhy) {
  proc::Command c;
  c.argv = {"/nonexistent/program"};
  const proc::Result missing = proc::Run(c, 1000);
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.errorCode, ENOENT);
  EXPECT_EQ(missing.error, std::strerror(ENOENT));

  const std::string file = std::string(std::getenv("TMPDIR")) + "/not-a-program";
  std::ofstream(file) << "text\n";
  c.argv = {file};
  const proc::Result invalid = proc::Run(c, 1000);
  EXPECT_FALSE(invalid.started);
  EXPECT_EQ(invalid.errorCode, EACCES);

  c.argv = {"/bin/true"};
  c.folder = "/nonexistent";
  EXPECT_FALSE(proc::Run(c, 1000).started);
  c.argv.clear();
  EXPECT_FALSE(proc::Run(c, 1000).started);
}

TEST(ProcessChild, PipesCarryBothWaysWhileItRunsAndStopEndsIt) {
  proc::Child child;
  proc::Command c;
  c.argv = {"/bin/cat"};
  c.in = proc::Io::kPipe;
  c.out = proc::Io::kPipe;
  std::string error;
  ASSERT_TRUE(child.Start(c, &error)) << error;
  ASSERT_TRUE(child.Running());
  ASSERT_GE(child.In(), 0);
  ASSERT_GE(child.Out(), 0);
  EXPECT_LT(child.Err(), 0);
  ASSERT_EQ(::write(child.In(), "ping", 4), 4);
  char buf[8] = {};
  ASSERT_EQ(::read(child.Out(), buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_FALSE(child.Wait(50)) << "it runs until its input ends";
  const pid_t pid = child.Pid();
  const proc::Exit e = child.Stop();
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(e.signal, SIGTERM);
  EXPECT_EQ(child.In(), -1);
  EXPECT_TRUE(Gone(pid, 1000));
}

TEST(ProcessChild, ClosingItsInputEndsAReaderAndWaitGivesItsStatus) {
  proc::Child child;
  proc::Command c;
  c.argv = {"/bin/sh", "-c", "cat >/dev/null; exit 7"};
  c.in = proc::Io::kPipe;
  std::string error;
  ASSERT_TRUE(child.Start(c, &error)) << error;
  child.CloseIn();
  proc::Exit e;
  ASSERT_TRUE(child.Wait(10000, &e));
  EXPECT_EQ(e.ShellStatus(), 7);
  EXPECT_FALSE(child.Running());
  EXPECT_FALSE(child.Signal(SIGTERM));
}

TEST(ProcessChild, OneStillRunningDiesWithTheObjectAndADetachedOneIsReaped) {
  proc::Command c;
  c.argv = {"/bin/sleep", "30"};
  pid_t pid = 0;
  {
    proc::Child child;
    std::string error;
    ASSERT_TRUE(child.Start(c, &error)) << error;
    pid = child.Pid();
  }
  EXPECT_TRUE(Gone(pid, 1000)) << "killed and reaped with the object";

  c.argv = {"/bin/true"};
  proc::Child detached;
  std::string error;
  ASSERT_TRUE(detached.Start(c, &error)) << error;
  pid = detached.Pid();
  detached.Detach();
  EXPECT_FALSE(detached.Running());
  EXPECT_TRUE(Gone(pid, 5000)) << "left as a zombie";
}

TEST(ProcessChild, ACallersDescriptorBecomesItsStream) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  proc::Command c;
  c.argv = {"/bin/sh", "-c", "echo through"};
  c.out = proc::Io::kFd;
  c.outFd = p[1];
  proc::Child child;
  std::string error;
  ASSERT_TRUE(child.Start(c, &error)) << error;
  ::close(p[1]);
  ASSERT_TRUE(child.Wait(10000));
  char buf[16] = {};
  const ssize_t n = ::read(p[0], buf, sizeof buf);
  ::close(p[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "through\n");
}

TEST(ProcessChild, ItStartsWithNoSignalBlockedAndSigpipeAtItsDefault) {
  // As the service and the emulator leave them: SIGPIPE ignored, signals held.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  sigset_t held, was;
  sigemptyset(&held);
  sigaddset(&held, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &held, &was), 0);
  proc::Command c;
  c.argv = {"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  c.out = proc::Io::kPipe;
  const proc::Result r = proc::Run(c, 10000);
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r.ended) << r.error;
  EXPECT_THAT(r.out, HasSubstr("SigBlk:\t0000000000000000\n"));
  const std::size_t ign = r.out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << r.out;
  const unsigned long long ignored = std::stoull(r.out.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << r.out;
}

}  // namespace
