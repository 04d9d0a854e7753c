// Arbitrary bytes as the code of a printed form: reading them never leaves
// the bytes or the inflate limit, and rows it takes come back the same
// through a payload written from them. The first byte chooses whether the
// rest is the payload itself or the packet inside one (deflated here), so
// that both the code's own checks and the run reader behind them are
// reached.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/FieldRecord.h"
#include "formats/FormCode.h"

using namespace velko::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string payload = rest;
  if (data[0] & 1) {
    uLongf packed = compressBound(static_cast<uLong>(rest.size()));
    std::string deflated(packed, '\0');
    if (compress(reinterpret_cast<Bytef*>(deflated.data()), &packed,
                 reinterpret_cast<const Bytef*>(rest.data()),
                 static_cast<uLong>(rest.size())) != Z_OK) {
      return 0;
    }
    deflated.resize(packed);
    payload = std::string(kFormCodeMagic, kFormCodeMagicSize) + deflated;
  }
  FieldList rows;
  std::string why;
  if (!ReadFormCode(payload, &rows, &why)) {
    if (why.empty() || rows.Count() != 0) std::abort();
    return 0;
  }
  std::vector<const FieldRecord*> list;
  for (int i = 0; i < rows.Count(); ++i) list.push_back(&rows.At(i));
  FieldList again;
  if (!ReadFormCode(FormCodePayload(list), &again, &why) || again.Count() != rows.Count()) {
    std::abort();
  }
  for (int i = 0; i < rows.Count(); ++i) {
    const FieldRecord& a = rows.At(i);
    const FieldRecord& b = again.At(i);
    if (!a.HasTag(b.GetTag()) || a.Length() != b.Length() ||
        std::memcmp(a.Bytes(), b.Bytes(), static_cast<size_t>(a.Length())) != 0) {
      std::abort();
    }
  }
  return 0;
}
