// velko-tool reminders: lists the reminders stored for the current user.
#include <ostream>
#include <string>

#include "platform/files/Folders.h"
#include "store/ReminderStore.h"
#include "tools/velko-tool/Command.h"
#include "tools/velko-tool/StoreText.h"

using namespace velko::store;

using namespace velko::formats;

namespace {

using velko::tool::Quoted;

// The switch has no default; a value outside the four named reasons falls through to "unknown"
// below it.
const char* StopText(ReminderStop stop) {
  switch (stop) {
    case ReminderStop::kEnd:
      return "end of value";
    case ReminderStop::kNotLive:
      return "entry does not begin with \"RM\"";
    case ReminderStop::kBadSize:
      return "entry size is not 220";
    case ReminderStop::kTruncated:
      return "entry runs past the end of the value";
  }
  return "unknown";
}

class RemindersCommand : public velko::tool::Command {
 public:
  void Define(CLI::App&) override {}
  int Run(std::ostream& out, std::ostream& err) override;
};

int RemindersCommand::Run(std::ostream& out, std::ostream& err) {
  if (const std::string missing = velko::shell::PerUserFoldersMissing(); !missing.empty()) {
    err << "velko-tool reminders: " << missing << "\n";
    return velko::tool::kExitFailure;
  }
  const velko::profile::Profile profile = ReminderStore::DefaultProfile();
  std::string problem;
  const velko::profile::Contents contents = profile.Read(&problem);
  const std::string key = profile.KeyPath(ReminderStore::kKey);
  out << "store " << profile.FilePath() << ", key " << key << "\n";
  // A store that is there but could not be read is not an empty one.
  if (!problem.empty()) {
    err << "velko-tool reminders: the store " << profile.FilePath() << " " << problem << "\n";
    return velko::tool::kExitFailure;
  }
  bool damaged = false;
  for (const char* name : {ReminderStore::kTestVals, ReminderStore::kSchedules}) {
    if (contents.Damaged(ReminderStore::kKey, name)) {
      err << "velko-tool reminders: damaged store: the value " << name << " of " << key
          << " cannot be read\n";
      damaged = true;
    }
  }
  if (auto test = contents.ReadText(ReminderStore::kKey, ReminderStore::kTestVals)) {
    out << "TestVals " << Quoted(*test) << "\n";
  }
  auto bytes = contents.ReadBinary(ReminderStore::kKey, ReminderStore::kSchedules);
  if (!bytes || bytes->empty()) {
    if (damaged) return velko::tool::kExitFailure;
    out << "no reminders\n";
    return velko::tool::kExitOk;
  }
  const ReminderValue value = ReadReminderValue(bytes->data(), bytes->size());
  out << "Schedules: " << bytes->size() << " bytes, " << value.records.size() << " reminder(s)\n";
  int index = 0;
  for (const ReminderRecord& r : value.records) {
    out << "#" << ++index << " code " << Quoted(r.Code()) << " name " << Quoted(r.Name()) << "\n"
        << "   due "
        << (r.dueTime == 0 ? std::string("never") : velko::tool::LocalDateTime(r.dueTime))
        << ", interval " << r.intervalSeconds << " s (" << r.intervalSeconds / 60 << " min)"
        << ", reminded " << r.remindCount << " time(s)\n"
        << "   command " << Quoted(r.Command()) << "\n";
  }
  if (value.dropped > 0) {
    out << "note: " << value.dropped << " reminder(s) beyond the twentieth are ignored\n";
  }
  if (value.stop != ReminderStop::kEnd) {
    err << "velko-tool reminders: damaged value: reading stopped at offset " << value.stopOffset
        << ": " << StopText(value.stop) << "\n";
    return velko::tool::kExitFailure;
  }
  return damaged ? velko::tool::kExitFailure : velko::tool::kExitOk;
}

}  // namespace

VELKO_TOOL_COMMAND(RemindersCommand, "reminders", "",
                   "list the reminders stored for the current user");
