// The reminder store: the list of postponed registrations that the wizard
// and the reminder program share through the per-user store, key
// Software\Ravencroft\Tallyburn\RegReminders, value "Schedules" (binary,
// the records end to end, at most 20) and the text value "TestVals" (test
// numbers, only read). The key is the same whatever program runs.
//
// The wizard adds reminders (AddReminder, ReplaceOrAppend): each re-reads
// the value and writes it at once, under the store's lock. The reminder
// program loads, walks the records with NextActive, and marks them with
// VoidByCode and RescheduleByCode; a dirty store saves itself when
// destroyed. Its save may come long after its load, while a dialog waited,
// so Save re-reads the value under the lock and applies this store's voids
// and reschedules only to the records that are still as this store loaded
// them: a reminder the wizard added or replaced meanwhile stays as the
// wizard wrote it.
//
// Time comes from the clock given at construction (its calendar seconds),
// so tests choose it.
// Write failures are not reported to the user; Save and ReplaceOrAppend
// return false for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Clock.h"
#include "formats/ReminderRecord.h"
#include "platform/profile/Profile.h"

namespace velko::store {

class ReminderStore {
 public:
  static constexpr const char* kCompany = "Ravencroft";
  static constexpr const char* kApplication = "Tallyburn";
  static constexpr const char* kKey = "RegReminders";
  static constexpr const char* kSchedules = "Schedules";
  static constexpr const char* kTestVals = "TestVals";

  // The per-user store of the reminders.
  static velko::profile::Profile DefaultProfile();

  // Loads at once.
  // `clock` must outlive the store.
  explicit ReminderStore(velko::profile::Profile profile = DefaultProfile(),
                         velko::formats::Clock& clock = velko::formats::Clock::Real());
  // Saves when dirty.
  ~ReminderStore();
  ReminderStore(const ReminderStore&) = delete;
  ReminderStore& operator=(const ReminderStore&) = delete;

  // Reads TestVals and Schedules afresh; forgets unsaved changes. An absent
  // or zero-length value gives no records; a damaged entry ends the list.
  void Load();
  // Compacts, then writes as described above. Returns false when the lock
  // could not be had or the value not written (the store stays dirty).
  bool Save();

  // Builds a reminder of `minutes` (replaced by the third test number when
  // that is above 0) and passes it to ReplaceOrAppend.
  bool AddReminder(std::string_view code, std::string_view name, std::string_view command,
                   std::int32_t minutes);
  // Under the lock: re-reads the value, replaces the first record of the
  // same code in its place or appends one, and writes the value. With 20
  // records and none of that code, the record created longest ago makes
  // room. Returns false when nothing could be written.
  bool ReplaceOrAppend(const velko::formats::ReminderRecord& record);

  // The next record after the cursor that is not void, or nullptr at the
  // end of the list.
  const velko::formats::ReminderRecord* NextActive();
  // Marks every record of `code` void.
  void VoidByCode(std::string_view code);
  // Reschedule(minutes, now) on every record of `code`.
  void RescheduleByCode(std::string_view code, std::int32_t minutes);
  // Drops the void records, keeping the order of the rest.
  void Compact();

  // The TestVals text of the last load ("" when absent).
  const std::string& TestValues() const { return testValues_; }

  int Count() const { return static_cast<int>(entries_.size()); }
  const velko::formats::ReminderRecord& At(int index) const {
    return entries_[static_cast<std::size_t>(index)].record;
  }
  bool Dirty() const { return dirty_; }
  // How reading of the value ended at the last load.
  const velko::formats::ReminderValue& LastRead() const { return lastRead_; }

 private:
  struct Entry {
    velko::formats::ReminderRecord record;
    velko::formats::ReminderRecord::Bytes loaded;  // as read from the stored value
    bool changed = false;
  };

  void Adopt(velko::formats::ReminderValue value);
  std::vector<velko::formats::ReminderRecord> ApplyChanges(
      const std::vector<velko::formats::ReminderRecord>& stored) const;
  void Written(const std::vector<velko::formats::ReminderRecord>& records);

  velko::profile::Profile profile_;
  velko::formats::Clock* clock_;
  std::vector<Entry> entries_;
  // Loaded records that this store voided and compacted away before saving.
  std::vector<velko::formats::ReminderRecord::Bytes> retired_;
  int cursor_ = -1;
  std::string testValues_;
  bool dirty_ = false;
  velko::formats::ReminderValue lastRead_;
};

}  // namespace velko::store
