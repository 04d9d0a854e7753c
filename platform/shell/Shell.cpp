#include "platform/shell/Shell.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "platform/process/Process.h"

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
  velko::process::Command command;
  command.argv = {path};
  command.in = command.out = command.err = velko::process::Io::kInherit;
  velko::process::Child child;
  std::string error;
  if (!child.Start(command, &error)) return false;
  // A waiter of its own reaps exactly this child, so no signal disposition
  // of the process changes and other code may still wait for its children.
  child.Detach();
  return true;
}

}  // namespace velko::shell
