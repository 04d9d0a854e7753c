#include "console/Review.h"

#include <algorithm>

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

}  // namespace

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
