#include "channels/FormFields.h"

#include "formats/PacketBuffer.h"

namespace velko::channels {

using namespace velko::formats;

FieldList CollectTextFields(const FieldList& store, const PacketBuffer* profile, int filter) {
  FieldList list;
  if (profile != nullptr) ReadRecords(profile, nullptr, &list, filter);
  list.Merge(store);
  return list;
}

bool FormShowsTag(const char* tag, int filter) {
  return !SkippedByFilter(tag, TextFormFilter(filter));
}

std::vector<const FieldRecord*> FormRows(const FieldList& list, int filter) {
  std::vector<const FieldRecord*> rows;
  // An upper bound, since filtered tags add no row.
  rows.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) {
    const FieldRecord& record = list.At(i);
    if (FormShowsTag(record.GetTag(), filter)) rows.push_back(&record);
  }
  return rows;
}

}  // namespace velko::channels
