// A stand-in fuzz target for checking the replay driver itself: it aborts,
// as a target does when its reader gets an input wrong, on every input that
// begins with "bad".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 3 && std::memcmp(data, "bad", 3) == 0) std::abort();
  return 0;
}
