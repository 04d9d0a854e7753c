#include "platform/shell/Shell.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <cerrno>
#include <thread>

extern char** environ;

namespace velko::shell {

bool OpenAddress(const std::string& address) {
  QString text =
      QString::fromLocal8Bit(address.data(), static_cast<qsizetype>(address.size())).trimmed();
  if (text.isEmpty()) return false;
  QUrl url = QUrl::fromUserInput(text);
  if (!url.isValid()) return false;
  return QDesktopServices::openUrl(url);
}

bool StartProgram(const std::string& path) {
  if (path.empty()) return false;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  // Only stdin, stdout and stderr go to the new program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // A waiter of its own reaps exactly this child, so no signal disposition
  // of the process changes and other code may still wait for its children.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace velko::shell
