// Arbitrary bytes as a stored reminder value and as one record: reading must
// stay inside the bytes, records read must write back to the same bytes,
// and the clock operations must not overflow whatever the fields hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/ReminderRecord.h"

using namespace velko::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  ReminderValue value = ReadReminderValue(data, size);
  if (value.stopOffset > size || value.records.size() > kMaxReminders) std::abort();
  const std::vector<std::uint8_t> written = WriteReminderValue(value.records);
  if (written.size() > value.stopOffset ||
      (value.dropped == 0 && !written.empty() &&
       std::memcmp(written.data(), data, written.size()) != 0)) {
    std::abort();
  }
  ReminderValue again = ReadReminderValue(written.data(), written.size());
  if (again.stop != ReminderStop::kEnd || again.records.size() != value.records.size()) {
    std::abort();
  }

  // One record copied from any number of bytes, then used by the scheduler.
  ReminderRecord r;
  r.InitDefaults(0);
  r.FromBytes(data, size);
  std::int32_t now = 0;
  std::int32_t minutes = 0;
  if (size >= 8) {
    std::memcpy(&now, data, 4);
    std::memcpy(&minutes, data + 4, 4);
  }
  (void)r.IsDue(now);
  (void)r.Name();
  (void)r.Command();
  r.Reschedule(minutes, now);
  if (r.DueText().size() > 11) std::abort();
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)ReadTestNumbers(text, 3);
  return 0;
}
