// A Maildir the intake watches (the folder a mail system delivers the
// registration address's mail into): each message in new/ is taken, then
// moved into cur/ with the seen flag (NAME:2,S); one that is no
// registration, or a bad one, is kept aside in the store and moved into
// the Maildir++ folder .Refused (DIR/.Refused/cur/NAME:2,), where a mail
// program shows it apart. A message the store could not take stays in
// new/ and is tried again on the next pass; anything in new/ that is no
// message it can read (a folder, a link, a file it may not read) is left
// there and said once.
//
// Safe against a crash: a message is moved only after the store took it,
// so a crash in between leaves it in new/, and the store, knowing its
// message id, does not store it twice. Several services may watch one
// Maildir: a message another took first has gone from new/.
//
// new/ is read as a stream of names, never listed whole, so a folder of
// any size costs the memory of one message. The watcher wakes on inotify
// (a message moved or written into new/) and looks again every
// kPollSeconds in any case.
#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "service/mail/MailIntake.h"

namespace velko::service::mail {

class MaildirWatcher {
 public:
  static constexpr int kPollSeconds = 5;

  struct Counts {
    long long stored = 0, alreadyStored = 0, keptAside = 0, notKept = 0;
  };

  MaildirWatcher(MailIntake* intake, std::function<void(const std::string&)> log);
  ~MaildirWatcher();
  MaildirWatcher(const MaildirWatcher&) = delete;
  MaildirWatcher& operator=(const MaildirWatcher&) = delete;

  // Checks that `folder` is a Maildir (new/, cur/ and tmp/ in it) and
  // makes its .Refused folder; false with the reason.
  bool Open(const std::string& folder, std::string* error);
  // Takes every message now in new/ (and those that come while it runs);
  // what became of them. Stops early when Stop was called.
  Counts Pass();
  // Passes on a thread of its own, whenever new/ changes, until Stop.
  void Start();
  void Stop();

 private:
  enum class Taken { kMoved, kGone, kStoreFailed };
  void Loop();
  // Takes the message new/NAME: moved out of new/, gone (taken by another,
  // or no message it can read), or left for the store's failure.
  Taken TakeOne(const std::string& name, Counts* counts);

  MailIntake* intake_;
  std::function<void(const std::string&)> log_;
  std::string folder_;
  // Names in new/ that cannot be taken or moved (said once, then let be):
  // only such names, never the messages, are remembered.
  std::set<std::string> stuck_;
  int notify_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace velko::service::mail
