// The review queue: what was read from a page or a message that a person
// has to look at, beside the picture or the message it came from, with
// the doubtful values marked; a person's corrections are kept in the
// console's store with who made them and when.
//
// Each kind of item comes from a source behind one interface: the mail
// kept aside (refused, with its reason: the values of its field block, if
// it has one, are all doubtful), and the fax-back and mail-back pages the
// paper intake read (the store's pages under review: each value with its
// confidence, the uncertain ones doubtful; an editor's corrections and the
// end of a page's review go to the store together, which stores the page's
// registration "reviewed by" the editor and keeps what the reader read
// beside each value changed). Modem calls marked unconfirmed are a source
// still to come.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/store/RegistrationStore.h"

namespace velko::console {

struct ReviewValue {
  std::string tag;         // 4 bytes
  std::string value;       // as read
  int confidence = -1;     // 0 to 100, or -1 when the reader gives none
  bool doubtful = false;   // to be looked at
  std::string doubt;       // why, when the reader said
  // Changed in an ended review: what was read before (value is as left).
  bool corrected = false;
  std::string readValue;
};

// A person's value for one row of an item (its index in values).
struct RowCorrection {
  std::size_t row = 0;
  std::string value;
};

struct ReviewItem {
  std::string kind;  // the source's Kind()
  int64_t id = 0;    // within its kind
  std::string receivedUtc;
  std::string source;  // how it came, for the person
  std::string reason;  // why it waits for review
  std::string imageType;  // "image/png" ...; empty when it has no picture
  std::string text;       // the message it came from, when it has no picture
  std::vector<ReviewValue> values;
  // Whether a person may end its review here, and once ended, who did and
  // when.
  bool endable = false;
  bool ended = false;
  std::string endedBy, endedUtc;
  int64_t registrationId = 0;  // the registration stored from it, or 0

  // "kind/id", the key its corrections are kept under.
  std::string Key() const { return kind + "/" + std::to_string(id); }
};

class ReviewSource {
 public:
  virtual ~ReviewSource() = default;
  // A word for URLs and keys: letters and '-'.
  virtual std::string Kind() const = 0;
  // What the queue page calls the items, and one of them.
  virtual std::string Title() const = 0;
  virtual std::string ItemTitle(int64_t id) const { return Title() + " " + std::to_string(id); }
  // The items, newest first, without their pictures; at most `limit`.
  virtual bool List(int limit, std::vector<ReviewItem>* items, std::string* error) = 0;
  virtual bool Get(int64_t id, ReviewItem* item, bool* found, std::string* error) = 0;
  // The item's picture and its type; false with the reason.
  virtual bool Image(int64_t id, std::string* bytes, std::string* type, std::string* error) = 0;
  // Ends the review of an endable item with the person's corrections,
  // storing its registration (its id in *registrationId). False with the
  // reason: nothing changed then.
  virtual bool End(int64_t /*id*/, const std::vector<RowCorrection>& /*corrections*/,
                   const std::string& /*who*/, int64_t* /*registrationId*/, std::string* error) {
    if (error) *error = "its review is not ended here";
    return false;
  }
};

// Mail kept aside by the e-mail intake.
std::unique_ptr<ReviewSource> KeptAsideMail(velko::service::RegistrationStore* store);

// The fax-back and mail-back pages under review in `store`; their reviews
// are ended through `writer` (nullptr: they cannot be ended here).
std::unique_ptr<ReviewSource> PaperPages(velko::service::RegistrationStore* store,
                                         velko::service::RegistrationStore* writer);

// The rows of a page as the queue shows them: the reader's confidence in
// percent (held to 0..100), what it was not certain of doubtful.
std::vector<ReviewValue> PageReviewValues(const std::vector<velko::service::PageValue>& values);

// The type a browser is sent a stored page's picture as ("TIFF G4" ...
// from the intake), for PagePicture.
std::string PageImageType(const std::string& format);

// The page registration `registrationId` was stored from, without its
// image and values; *found tells whether there is one. False with the
// reason.
bool PageOfRegistration(velko::service::RegistrationStore* store, int64_t registrationId,
                        velko::service::StoredPage* page, bool* found, std::string* error);

// The field block of a registration mail (">BeginFields", one TAG:value
// line each, ">EndFields") in `text`, as values; none when it has none.
std::vector<ReviewValue> FieldBlockValues(const std::string& text);

}  // namespace velko::console
