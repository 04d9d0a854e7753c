// "velko-tool render DIR": runs velko-render, the picture renderer built
// beside velko-tool, which needs windows; velko-tool itself needs none.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "tools/velko-tool/Command.h"

extern char** environ;

namespace {

// The folder of the running program, from /proc/self/exe; empty when unknown.
std::string OwnFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  // readlink adds no terminating null, so the length has to come from its return value.
  std::string text(path, static_cast<size_t>(n));
  // "/opt/velko/velko-tool" gives "/opt/velko", without the slash.
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

int RunRender(const velko::tool::Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return velko::tool::UsageError("render", err);
  // The child writes to the same standard output; text still buffered here would otherwise appear
  // after its own.
  out.flush();
  const std::string program = OwnFolder() + "/velko-render";
  // The pointers borrow from program and args, which both outlive the call.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(args[0].c_str()), nullptr};
  pid_t pid = 0;
  const int started = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (started != 0) {
    // posix_spawn returns the error number itself, so errno is not consulted.
    err << "velko-tool render: cannot start " << program << ": " << std::strerror(started) << "\n";
    return velko::tool::kExitFailure;
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended; that case waits again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return velko::tool::kExitFailure;
  }
  // The renderer's own exit code becomes this command's. An end by signal has no such code and
  // counts as failure.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  err << "velko-tool render: " << program << " ended abnormally\n";
  return velko::tool::kExitFailure;
}

}  // namespace

VELKO_TOOL_COMMAND("render", "render DIR   write a PNG of every dialog and page to DIR", RunRender);
