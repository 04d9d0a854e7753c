// The paper intake: a page image as a fax server's spool or a scanner
// hands it over, read by the FormReader and kept in the store. Nothing is
// dropped: a page leaves the intake
//   stored: every value was read for certain and the values keep the rules
//     of a registration (the service's Intake, as a call's packets): the
//     page and its registration (channel "fax" or "mail", linked to the
//     first of its copies) in one transaction;
//   for review: a doubtful value, or values that break the rules: the page
//     with its image waits for a person (service/pages' ReviewPage);
//   kept aside: no page, a damaged picture or no form: the bytes with the
//     reason, in the store's kept-aside messages;
//   not kept: the store failed; the file stays where it was, to be taken
//     again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "service/paper/FormReader.h"
#include "service/store/RegistrationStore.h"

namespace velko::paper {

// The largest file the intake reads; of a larger one the head is kept aside.
inline constexpr std::size_t kLargestPageFile = 64 * 1024 * 1024;

struct PageFate {
  enum class Fate { kStored, kForReview, kKeptAside, kNotKept };
  Fate fate = Fate::kNotKept;
  int64_t pageId = 0;          // stored or for review
  int64_t registrationId = 0;  // stored
  int64_t duplicateOf = 0;     // stored as a copy of this registration
  int64_t keptAsideId = 0;
  int doubtful = 0;            // values a person must look at
  std::string why;             // why it waits, was kept aside or not kept
  // One line for the log.
  std::string Text() const;
};

class PaperIntake {
 public:
  // Both outlive the intake; the reader is opened.
  PaperIntake(service::RegistrationStore* store, FormReader* reader)
      : store_(store), reader_(reader) {}

  // Takes the bytes of one image file that came from `source`.
  PageFate Take(std::string_view bytes, const std::string& source);
  // The same from a file (a file that cannot be read is not kept).
  PageFate TakeFile(const std::string& path);

 private:
  PageFate KeepAside(std::string_view bytes, const std::string& source, const std::string& channel,
                     const std::string& reason);

  service::RegistrationStore* store_;
  FormReader* reader_;
};

// One pass over a spool folder: every regular file in `folder` whose name
// does not start with '.' (a fax server writes a file under a dot name and
// renames it when whole), oldest first, is taken; a file that was kept
// (stored, for review or kept aside) is moved into folder/taken/ (made
// when missing), one that was not stays for the next pass. `log` gets a
// line a file. Returns the files kept, or -1 with the reason when the
// folder cannot be read.
int TakeSpool(PaperIntake* intake, const std::string& folder,
              const std::function<void(const std::string&)>& log, std::string* why);

}  // namespace velko::paper
