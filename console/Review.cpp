#include "console/Review.h"

#include <algorithm>
#include <cmath>

#include "service/pages/PageRegistration.h"
#include "service/store/RegistrationStore.h"

namespace velko::console {
namespace {

class KeptAsideSource : public ReviewSource {
 public:
  explicit KeptAsideSource(velko::service::RegistrationStore* store) : store_(store) {}

  std::string Kind() const override { return "kept-aside"; }
  std::string Title() const override { return "Mail kept aside"; }

  bool List(int limit, std::vector<ReviewItem>* items, std::string* error) override {
    items->clear();
    std::vector<ReviewItem> all;
    const bool read = store_->ForEachKeptAside(
        false,
        [&](const velko::service::KeptAside& m) {
          all.push_back(Item(m));
          return true;
        },
        error);
    if (!read) return false;
    std::reverse(all.begin(), all.end());
    if (all.size() > static_cast<std::size_t>(limit)) all.resize(static_cast<std::size_t>(limit));
    *items = std::move(all);
    return true;
  }

  bool Get(int64_t id, ReviewItem* item, bool* found, std::string* error) override {
    velko::service::KeptAside m;
    if (!store_->GetKeptAside(id, &m, found, error)) return false;
    if (*found) {
      *item = Item(m);
      item->text = m.raw;
      item->values = FieldBlockValues(m.raw);
    }
    return true;
  }

  bool Image(int64_t, std::string*, std::string*, std::string* error) override {
    if (error) *error = "a mail has no picture";
    return false;
  }

 private:
  ReviewItem Item(const velko::service::KeptAside& m) const {
    ReviewItem item;
    item.kind = Kind();
    item.id = m.id;
    item.receivedUtc = m.receivedUtc;
    item.source = m.source + (m.sender.empty() ? "" : ", from " + m.sender);
    item.reason = m.reason;
    return item;
  }

  velko::service::RegistrationStore* store_;
};

// Pages are listed and read through the console's reading connection; a
// review's end goes through the writer alone.
class PaperPageSource : public ReviewSource {
 public:
  PaperPageSource(velko::service::RegistrationStore* store,
                  velko::service::RegistrationStore* writer)
      : store_(store), writer_(writer) {}

  std::string Kind() const override { return "page"; }
  std::string Title() const override { return "Fax and mail-back pages"; }
  std::string ItemTitle(int64_t id) const override { return "Page " + std::to_string(id); }

  bool List(int limit, std::vector<ReviewItem>* items, std::string* error) override {
    items->clear();
    std::vector<ReviewItem> all;
    const bool read = store_->ForEachPage(
        velko::service::kPageNeedsReview, true,
        [&](const velko::service::StoredPage& p) {
          all.push_back(Item(p));
          return true;
        },
        error);
    if (!read) return false;
    std::reverse(all.begin(), all.end());
    if (all.size() > static_cast<std::size_t>(limit)) all.resize(static_cast<std::size_t>(limit));
    *items = std::move(all);
    return true;
  }

  bool Get(int64_t id, ReviewItem* item, bool* found, std::string* error) override {
    velko::service::StoredPage p;
    if (!store_->GetPage(id, &p, found, error)) return false;
    if (*found) *item = Item(p);
    return true;
  }

  bool Image(int64_t id, std::string* bytes, std::string* type, std::string* error) override {
    velko::service::StoredPage p;
    bool found = false;
    if (!store_->GetPage(id, &p, &found, error)) return false;
    if (!found || p.image.empty()) {
      if (error) *error = "no such page";
      return false;
    }
    *bytes = std::move(p.image);
    *type = PageImageType(p.format);
    return true;
  }

  bool End(int64_t id, const std::vector<RowCorrection>& corrections, const std::string& who,
           int64_t* registrationId, std::string* error) override {
    if (!writer_) return ReviewSource::End(id, corrections, who, registrationId, error);
    std::vector<velko::service::PageCorrection> rows;
    for (const RowCorrection& c : corrections) rows.push_back({c.row, c.value});
    std::string why;
    *registrationId = velko::service::pages::ReviewPage(writer_, id, who, rows, nullptr, &why);
    if (*registrationId == 0 && error) *error = why;
    return *registrationId != 0;
  }

 private:
  ReviewItem Item(const velko::service::StoredPage& p) const {
    ReviewItem item;
    item.kind = Kind();
    item.id = p.id;
    item.receivedUtc = p.receivedUtc;
    // The file's name: the intake's folders are its own business.
    const std::string file = p.source.substr(p.source.find_last_of('/') + 1);
    item.source =
        (p.channel == velko::service::kChannelMail ? "A mail-back page" : "A fax-back page") +
        (file.empty() ? std::string() : ", " + file);
    item.values = PageReviewValues(p.values);
    const auto doubtful = std::count_if(item.values.begin(), item.values.end(),
                                        [](const ReviewValue& v) { return v.doubtful; });
    item.reason = std::to_string(doubtful) + " of " + std::to_string(item.values.size()) +
                  " values read are in doubt";
    if (!p.doubts.empty()) item.reason += "; " + p.doubts.substr(0, p.doubts.find('\n'));
    item.imageType = p.image.empty() && p.format.empty() ? "" : PageImageType(p.format);
    item.ended = p.review == velko::service::kPageReviewed;
    item.endable = writer_ != nullptr && p.review == velko::service::kPageNeedsReview;
    item.endedBy = p.reviewer;
    item.endedUtc = p.reviewedUtc;
    item.registrationId = p.registrationId;
    return item;
  }

  velko::service::RegistrationStore* store_;
  velko::service::RegistrationStore* writer_;
};

}  // namespace

std::unique_ptr<ReviewSource> PaperPages(velko::service::RegistrationStore* store,
                                         velko::service::RegistrationStore* writer) {
  return std::make_unique<PaperPageSource>(store, writer);
}

std::vector<ReviewValue> PageReviewValues(const std::vector<velko::service::PageValue>& values) {
  std::vector<ReviewValue> shown;
  for (const velko::service::PageValue& p : values) {
    ReviewValue v;
    v.tag = p.tag;
    v.value = p.value;
    if (std::isfinite(p.confidence))
      v.confidence = static_cast<int>(std::lround(std::clamp(p.confidence, 0.0, 1.0) * 100));
    v.doubtful = !p.certain;
    v.doubt = p.doubt;
    v.corrected = p.corrected;
    v.readValue = p.readValue;
    shown.push_back(std::move(v));
  }
  return shown;
}

std::string PageImageType(const std::string& format) {
  if (format.rfind("PNG", 0) == 0) return "image/png";
  if (format.rfind("JPEG", 0) == 0) return "image/jpeg";
  if (format.rfind("PDF", 0) == 0) return "application/pdf";
  return "image/tiff";
}

bool PageOfRegistration(velko::service::RegistrationStore* store, int64_t registrationId,
                        velko::service::StoredPage* page, bool* found, std::string* error) {
  *found = false;
  if (registrationId == 0) return true;
  return store->ForEachPage(
      "", false,
      [&](const velko::service::StoredPage& p) {
        if (p.registrationId != registrationId) return true;
        *page = p;
        *found = true;
        return false;
      },
      error);
}

std::unique_ptr<ReviewSource> KeptAsideMail(velko::service::RegistrationStore* store) {
  return std::make_unique<KeptAsideSource>(store);
}

std::vector<ReviewValue> FieldBlockValues(const std::string& text) {
  std::vector<ReviewValue> values;
  bool inside = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == ">BeginFields") {
      inside = true;
      values.clear();
      continue;
    }
    if (line == ">EndFields") break;
    if (!inside || line.size() < 5 || line[4] != ':') continue;
    ReviewValue v;
    v.tag = line.substr(0, 4);
    v.value = line.substr(5);
    v.doubtful = true;  // the message was refused: nothing of it is taken as read
    values.push_back(std::move(v));
  }
  return values;
}

}  // namespace velko::console
