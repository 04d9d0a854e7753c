// Arbitrary bytes as a saved data file: reading must stay inside the bytes,
// what is written must read back without damage, and the main list must
// survive being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "store/SavedDataFile.h"

using namespace velko::store;

using namespace velko::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * SavedDataFile::kReadLimit) return 0;
  DataFileScan scan = ScanDataFile(data, size);
  if (scan.stopOffset > size) std::abort();
  for (const DataFileEntry& e : scan.entries) {
    if (e.offset >= size || e.length < 4 || e.offset + static_cast<size_t>(e.length) > size) {
      std::abort();
    }
  }

  SavedDataFile file("");
  file.LoadBytes(data, size);
  const std::vector<std::uint8_t> written = file.Serialize();
  SavedDataFile again("");
  again.LoadBytes(written.data(), written.size());
  if (again.LastStop() != DataFileStop::kEnd) std::abort();
  const FieldList& before = file.GetMainList();
  const FieldList& after = again.GetMainList();
  if (after.Count() != before.Count()) std::abort();
  for (int i = 0; i < before.Count(); ++i) {
    if (!after.At(i).HasTag(before.At(i).GetTag()) || !(after.At(i) == before.At(i))) std::abort();
  }
  return 0;
}
