// Writes one resource of the running program to a file. The wizard uses it
// to install the reminder program it carries (resource "PROGRAM" /
// "SCHEDULER") into the start-up folder as "Wrenhollow Scheduler.exe"; a
// desktop entry beside it (XDG autostart) makes the desktop start it at
// every log-on (on Windows the shell starts what the Startup folder holds).
// An installed kit carries its reminder program already (InstalledScheduler):
// its log-on entry starts that one where it lies.
//
// Resources are the files compiled into the program (velko::res::Bytes of
// "<type>/<name>"). Failures stay silent, as the caller shows nothing:
// the results say what happened, and Failure() why.
#pragma once

#include <string>

#include "platform/logon/LogOnStart.h"

namespace velko::store {

class ResourceFileWriter {
 public:
  // Shell folder identifiers.
  static constexpr int kStartupFolder = 7;

  // The results of SetTarget and WriteToFile: done, or nothing to do it
  // with (no folder, no resource).
  static constexpr int kDone = 0;
  static constexpr int kNotDone = 1;

  ResourceFileWriter(std::string type, std::string name);

  // Target = the folder's path, a separator and `fileName`. Returns kDone;
  // kNotDone (target left empty) when the folder is unknown or cannot be
  // had as a folder.
  int SetTarget(int folderId, const std::string& fileName);
  // Writes the resource's bytes to the target, replacing a file there, and
  // makes it executable. Returns kNotDone when type, name or target is
  // empty or the resource is missing; kDone otherwise, also when the file
  // could not be written (see Written()).
  int WriteToFile();

  const std::string& Target() const { return path_; }
  // True when the last WriteToFile wrote the whole file.
  bool Written() const { return written_; }
  // Why the last SetTarget or WriteToFile left the file unwritten; "" when
  // nothing went wrong.
  const std::string& Failure() const { return failure_; }

 private:
  std::string type_;
  std::string name_;
  std::string path_;
  bool written_ = false;
  std::string failure_;
};

// The desktop entry's text (platform/logon), by the names the kit's
// callers know.
using velko::logon::AutostartEntryText;
using velko::logon::DesktopEntryExec;

// Makes `program` start at every log-on under `title`
// (velko::logon::StartAtLogOn: on POSIX "<title>.desktop" in the start-up
// folder, which holds the copy the wizard writes; an installed kit's
// reminder program starts where it lies). Returns false, with the reason
// in `why` when given, when it could not be done.
bool WriteAutostartEntry(const std::string& program, const std::string& title,
                         std::string* why = nullptr);

// The reminder program installed with the kit, when `wizardPath` is the
// installed wizard: the file at the installed reminder program's place
// relative to the wizard's folder (bin/ to libexec/velko/VelkoScheduler,
// as the build's install folders say), when it is a regular file that may
// run. "" for a wizard that is not installed (a build tree, a copy).
std::string InstalledScheduler(const std::string& wizardPath);

}  // namespace velko::store
