// Writes one resource of the running program to a file. The wizard uses it
// to install the reminder program it carries (resource "PROGRAM" /
// "SCHEDULER") into the start-up folder as "Wrenhollow Scheduler.exe"; a
// desktop entry beside it (XDG autostart) makes the desktop start it at
// every log-on.
//
// Resources are the files compiled into the program (velko::res::Load of
// "<type>/<name>"). Failures stay silent, as the caller shows nothing:
// the results say what happened.
#pragma once

#include <string>

class ResourceFileWriter {
 public:
  // Shell folder identifiers.
  static constexpr int kStartupFolder = 7;

  ResourceFileWriter(std::string type, std::string name);

  // Target = the folder's path, a separator and `fileName`. Returns 0 on
  // success; 1 (target left empty) when the folder is unknown or cannot be
  // had as a folder.
  int SetTarget(int folderId, const std::string& fileName);
  // Writes the resource's bytes to the target, replacing a file there, and
  // makes it executable. Returns 1 when type, name or target is empty or
  // the resource is missing; 0 otherwise, also when the file could not be
  // written (see Written()).
  int WriteToFile();

  const std::string& Target() const { return path_; }
  // True when the last WriteToFile wrote the whole file.
  bool Written() const { return written_; }

 private:
  std::string type_;
  std::string name_;
  std::string path_;
  bool written_ = false;
};

// The Exec value of a desktop entry that runs `program` without arguments:
// the path in double quotes with '"', '`', '$' and '\' escaped, then the
// entry's string escapes ("\\" for a backslash, "\n", "\t", "\r") and "%%"
// for a percent sign.
std::string DesktopEntryExec(const std::string& program);

// The text of the autostart entry that starts `program` at log-on.
std::string AutostartEntryText(const std::string& program, const std::string& title);

// Writes "<title>.desktop" beside `program` (which lies in the start-up
// folder). Returns false when it could not be written.
bool WriteAutostartEntry(const std::string& program, const std::string& title);
// Writes "<title>.desktop" into `folder` (the start-up folder), starting
// `program` where it lies. Returns false when it could not be written.
bool WriteAutostartEntryIn(const std::string& folder, const std::string& program,
                           const std::string& title);

// The reminder program installed with the kit, when `wizardPath` is the
// installed wizard: the file at the installed reminder program's place
// relative to the wizard's folder (bin/ to libexec/velko/VelkoScheduler,
// as the build's install folders say), when it is a regular file that may
// run. "" for a wizard that is not installed (a build tree, a copy).
std::string InstalledScheduler(const std::string& wizardPath);
