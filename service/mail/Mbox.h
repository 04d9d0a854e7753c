// An mbox file given once (a mailbox exported from a mail program, or the
// spool a mail system appended the registration address's mail to): each
// message split off by GMime's mbox parser, one at a time, and handed to
// the intake with its bytes as they stand in the file. The file is only
// read; a message is stored once however often the file is read again,
// since the store knows its message id.
#pragma once

#include <functional>
#include <string>

#include "service/mail/MailIntake.h"

namespace velko::service::mail {

struct MboxCounts {
  long long messages = 0, stored = 0, alreadyStored = 0, keptAside = 0, notKept = 0;
};

// Takes every message of the mbox file at `path`, logging one line each.
// False with the reason when the file cannot be read (what was taken
// before stays taken).
bool TakeMbox(const std::string& path, MailIntake* intake,
              const std::function<void(const std::string&)>& log, MboxCounts* counts,
              std::string* error);

}  // namespace velko::service::mail
