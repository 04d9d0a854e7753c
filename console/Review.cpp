#include "console/Review.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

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
    std::vector<velko::service::PaperPage> pages;
    if (!store_->PaperPages(velko::service::kPageWaiting, limit, &pages, error)) return false;
    for (const auto& p : pages) items->push_back(Item(p));
    return true;
  }

  bool Get(int64_t id, ReviewItem* item, bool* found, std::string* error) override {
    velko::service::PaperPage p;
    if (!store_->GetPaperPage(id, &p, found, error)) return false;
    if (!*found) return true;
    *item = Item(p);
    std::string why;
    if (!PageValues(p.values, &item->values, &why)) {
      item->values.clear();
      item->reason = "its values cannot be read: " + why;
    }
    return true;
  }

  bool Image(int64_t id, std::string* bytes, std::string* type, std::string* error) override {
    velko::service::PaperPage p;
    bool found = false;
    if (!store_->GetPaperPage(id, &p, &found, error)) return false;
    if (!found || p.image.empty()) {
      if (error) *error = "no such page";
      return false;
    }
    *bytes = std::move(p.image);
    *type = p.imageType;
    return true;
  }

  bool End(int64_t id, const std::vector<ReviewValue>& values, const std::string& who,
           const std::string& whenUtc, bool* found, std::string* error) override {
    if (!writer_) return ReviewSource::End(id, values, who, whenUtc, found, error);
    return writer_->FinishPaperReview(id, PageValuesJson(values), who, whenUtc, found, error);
  }

 private:
  ReviewItem Item(const velko::service::PaperPage& p) const {
    ReviewItem item;
    item.kind = Kind();
    item.id = p.id;
    item.receivedUtc = p.receivedUtc;
    item.source =
        (p.channel == velko::service::kChannelMail ? "A mail-back page" : "A fax-back page") +
        (p.source.empty() ? std::string() : ", " + p.source);
    std::vector<ReviewValue> values;
    std::string why;
    if (PageValues(p.values, &values, &why)) {
      const auto doubtful = std::count_if(values.begin(), values.end(),
                                          [](const ReviewValue& v) { return v.doubtful; });
      item.reason = std::to_string(doubtful) + " of " + std::to_string(values.size()) +
                    " values read are in doubt";
    }
    item.imageType = p.imageType;
    item.ended = p.reviewState == velko::service::kPageReviewed;
    item.endable = writer_ != nullptr && p.reviewState == velko::service::kPageWaiting;
    item.endedBy = p.reviewer;
    item.endedUtc = p.reviewedUtc;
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

bool PageValues(const std::string& json, std::vector<ReviewValue>* values, std::string* why) {
  values->clear();
  const nlohmann::json rows = nlohmann::json::parse(json, nullptr, false);
  if (rows.is_discarded() || !rows.is_array()) {
    *why = "not a JSON array";
    return false;
  }
  for (const auto& row : rows) {
    if (!row.is_object() || !row.contains("tag") || !row["tag"].is_string()) {
      *why = "a row without its tag";
      return false;
    }
    ReviewValue v;
    v.tag = row["tag"].get<std::string>();
    if (row.contains("value") && row["value"].is_string())
      v.value = row["value"].get<std::string>();
    if (row.contains("confidence") && row["confidence"].is_number()) {
      const double c = row["confidence"].get<double>();
      if (std::isfinite(c))
        v.confidence = static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 100));
    }
    // What the reader did not call certain is doubtful.
    v.doubtful =
        !(row.contains("certain") && row["certain"].is_boolean() && row["certain"].get<bool>());
    if (row.contains("doubt") && row["doubt"].is_string())
      v.doubt = row["doubt"].get<std::string>();
    values->push_back(std::move(v));
  }
  return true;
}

std::string PageValuesJson(const std::vector<ReviewValue>& values) {
  nlohmann::json rows = nlohmann::json::array();
  for (const ReviewValue& v : values) rows.push_back({{"tag", v.tag}, {"value", v.value}});
  // Bytes that are no UTF-8 (a value as read may hold any) become U+FFFD
  // rather than failing the review.
  return rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
