// Runs a piece of a test as a user without a home: a child process with no
// HOME and no XDG folders, optionally switched to a user whose password
// entry names a home that does not exist ("nobody", which needs root).
// What the piece returns comes back as text, so a failing check prints it.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace velko::test {

inline constexpr uid_t kNobody = 65534;
inline constexpr uid_t kSameUser = static_cast<uid_t>(-1);

// Runs `body` in a child as above (as `uid` unless kSameUser) and returns
// its text; "(failed)" when the child did not end normally.
inline std::string WithoutHome(uid_t uid, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "(failed)";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (uid != kSameUser && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(1);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) ::unsetenv(name);
    const std::string text = body();
    const bool sent =
        ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(out[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "(failed)";
  }
  return text;
}

}  // namespace velko::test
