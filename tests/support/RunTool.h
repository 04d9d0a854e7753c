// A program run to its end as a user runs it from a shell, for the suites
// that check what the kit's programs and the system's tools print and
// return: no shell and no PATH search (the program is named by its path),
// standard input from bytes or /dev/null, standard output and error
// collected apart, and a time limit (platform/process).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/Process.h"

namespace velko::test {

struct ToolRun {
  bool started = false;
  // The exit status, 128 + N for signal N; -1 when it did not start, -2
  // when it still ran at the time limit and was killed.
  int status = -1;
  std::string out, err;  // err says why when it did not start
};

// Every member has its default, so a caller names only what it sets
// ({.limitMs = 5000}).
struct ToolOptions {
  std::optional<std::string> input{};  // standard input; none: /dev/null
  int limitMs = 60000;
  std::vector<std::string> setEnv{};    // "NAME=value"
  std::vector<std::string> unsetEnv{};  // names
  std::string outFile{};                // standard output to this file instead of `out`
  bool errToOut = false;                // standard error joins standard output
  std::string folder{};                 // the working folder; empty: this one
};

// Runs `program` with `args` as above.
inline ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                       const ToolOptions& options = {}) {
  namespace proc = velko::process;
  ToolRun run;
  proc::Command command;
  command.argv = {program};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.setEnv = options.setEnv;
  command.unsetEnv = options.unsetEnv;
  command.folder = options.folder;
  command.in = options.input ? proc::Io::kPipe : proc::Io::kNull;
  if (options.input) command.input = *options.input;
  command.out = proc::Io::kPipe;
  command.err = options.errToOut ? proc::Io::kToOut : proc::Io::kPipe;
  int outFd = -1;
  if (!options.outFile.empty()) {
    // The file may be a terminal: it must not become this process's own.
    outFd =
        ::open(options.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0600);
    if (outFd < 0) {
      run.err = "cannot open " + options.outFile + ": " + std::strerror(errno);
      return run;
    }
    command.out = proc::Io::kFd;
    command.outFd = outFd;
  }
  const proc::Result result = proc::Run(command, options.limitMs);
  if (outFd >= 0) ::close(outFd);
  run.started = result.started;
  run.out = result.out;
  run.err = result.started ? result.err : "cannot start " + program + ": " + result.error;
  if (result.timedOut) run.status = -2;
  if (result.ended) run.status = result.exit.ShellStatus();
  return run;
}

}  // namespace velko::test
