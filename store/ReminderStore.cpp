#include "store/ReminderStore.h"

#include <algorithm>

namespace velko::store {

using namespace velko::formats;

using velko::profile::Contents;
using velko::profile::Profile;
using velko::profile::Transaction;

namespace {

ReminderValue ReadStored(const Contents& contents) {
  auto bytes = contents.ReadBinary(ReminderStore::kKey, ReminderStore::kSchedules);
  if (!bytes) return ReminderValue();
  return ReadReminderValue(bytes->data(), bytes->size());
}

}  // namespace

Profile ReminderStore::DefaultProfile() {
  return Profile(kCompany, kApplication);
}

ReminderStore::ReminderStore(Profile profile, velko::formats::Clock& clock)
    : profile_(std::move(profile)), clock_(&clock) {
  Load();
}

ReminderStore::~ReminderStore() {
  if (dirty_) Save();
}

void ReminderStore::Adopt(ReminderValue value) {
  entries_.clear();
  retired_.clear();
  for (const ReminderRecord& r : value.records) entries_.push_back({r, r.ToBytes(), false});
  lastRead_ = std::move(value);
  lastRead_.records.clear();  // the entries hold them
}

void ReminderStore::Load() {
  Contents contents = profile_.Read();
  testValues_ = contents.ReadText(kKey, kTestVals).value_or("");
  Adopt(ReadStored(contents));
  cursor_ = -1;
  dirty_ = false;
}

// Matches by the bytes as loaded, not by code or position. With A and B loaded, B voided here and
// C added to the store meanwhile, the stored A, B, C gives A, C; had B been rewritten there, its
// bytes would differ and the new B would stay.
std::vector<ReminderRecord> ReminderStore::ApplyChanges(
    const std::vector<ReminderRecord>& stored) const {
  std::vector<ReminderRecord> out;
  for (const ReminderRecord& s : stored) {
    ReminderRecord::Bytes bytes = s.ToBytes();
    if (std::find(retired_.begin(), retired_.end(), bytes) != retired_.end()) continue;
    auto mine = std::find_if(entries_.begin(), entries_.end(),
                             [&](const Entry& e) { return e.changed && e.loaded == bytes; });
    if (mine == entries_.end()) {
      out.push_back(s);  // unchanged here, or written by the other program meanwhile
    } else if (!mine->record.IsVoid()) {
      out.push_back(mine->record);
    }
  }
  return out;
}

void ReminderStore::Written(const std::vector<ReminderRecord>& records) {
  ReminderValue value;
  value.records = records;
  value.stopOffset = records.size() * ReminderRecord::kSize;
  Adopt(std::move(value));
  // An empty list brings the cursor to -1, the position before the first record.
  cursor_ = std::min(cursor_, Count() - 1);
  dirty_ = false;
}

bool ReminderStore::Save() {
  // Moves voided entries to retired_, by which ApplyChanges leaves them out.
  Compact();
  Transaction t(profile_);
  if (!t.Locked()) return false;
  std::vector<ReminderRecord> records = ApplyChanges(ReadStored(t.contents()).records);
  t.contents().WriteBinary(kKey, kSchedules, WriteReminderValue(records));
  if (!t.Commit()) return false;
  // Reached only after a commit: on the failed returns above, entries_ and retired_ keep the
  // changes for another Save.
  Written(records);
  return true;
}

bool ReminderStore::AddReminder(std::string_view code, std::string_view name,
                                std::string_view command, std::int32_t minutes) {
  std::vector<long> numbers = ReadTestNumbers(testValues_, 3);
  if (numbers.size() == 3 && numbers[2] > 0) {
    // Capped before the cast, since a long can hold more than 32 bits.
    minutes = static_cast<std::int32_t>(std::min<long>(numbers[2], INT32_MAX));
  }
  ReminderRecord record;
  record.Build(code, name, command, minutes, ReminderRecord::Now(*clock_));
  return ReplaceOrAppend(record);
}

bool ReminderStore::ReplaceOrAppend(const ReminderRecord& record) {
  Transaction t(profile_);
  if (!t.Locked()) return false;
  testValues_ = t.contents().ReadText(kKey, kTestVals).value_or("");
  // Re-read, so changes the other program made meanwhile survive; changes
  // of this store that are not saved yet go in as Save would put them.
  std::vector<ReminderRecord> records = ApplyChanges(ReadStored(t.contents()).records);
  // Void records match too, so a new reminder can take the place of a voided one.
  auto same = std::find_if(records.begin(), records.end(), [&](const ReminderRecord& r) {
    return std::equal(r.productCode, r.productCode + 4, record.productCode);
  });
  if (same != records.end()) {
    *same = record;
  } else {
    if (static_cast<int>(records.size()) >= kMaxReminders) {
      // Of records with equal times, the first in the list goes.
      records.erase(std::min_element(records.begin(), records.end(),
                                     [](const ReminderRecord& a, const ReminderRecord& b) {
                                       return a.createdTime < b.createdTime;
                                     }));
    }
    records.push_back(record);
  }
  t.contents().WriteBinary(kKey, kSchedules, WriteReminderValue(records));
  if (!t.Commit()) return false;
  Written(records);
  cursor_ = -1;
  return true;
}

// At the end the cursor stays on the last record, so further calls keep returning nullptr until a
// load or an added reminder resets it. The pointer leads into entries_, so it must not be used
// after the next Load, Save, Compact or ReplaceOrAppend.
const ReminderRecord* ReminderStore::NextActive() {
  while (cursor_ + 1 < Count()) {
    ++cursor_;
    const ReminderRecord& r = entries_[static_cast<std::size_t>(cursor_)].record;
    if (!r.IsVoid()) return &r;
  }
  return nullptr;
}

void ReminderStore::VoidByCode(std::string_view code) {
  for (Entry& e : entries_) {
    if (!e.record.HasCode(code)) continue;
    e.record.MarkVoid();
    e.changed = true;
  }
  dirty_ = true;
}

void ReminderStore::RescheduleByCode(std::string_view code, std::int32_t minutes) {
  const std::int32_t now = ReminderRecord::Now(*clock_);
  for (Entry& e : entries_) {
    if (!e.record.HasCode(code)) continue;
    e.record.Reschedule(minutes, now);
    e.changed = true;
  }
  dirty_ = true;
}

void ReminderStore::Compact() {
  // A partition rather than std::remove_if, because the voided entries must stay intact behind
  // keep for their loaded bytes to be read.
  auto keep = std::stable_partition(entries_.begin(), entries_.end(),
                                    [](const Entry& e) { return !e.record.IsVoid(); });
  if (keep == entries_.end()) return;
  for (auto it = keep; it != entries_.end(); ++it) retired_.push_back(it->loaded);
  entries_.erase(keep, entries_.end());
  if (cursor_ >= Count()) cursor_ = Count() - 1;
  dirty_ = true;
}

}  // namespace velko::store
