// The source tree, for the sample files under tests/data and the scripts of
// tests/support: $VELKO_SOURCE_DIR when set, else the tree the test was
// built from.
#pragma once

#include <cstdlib>
#include <string>

namespace velko::test {

inline std::string SourceDir() {
  const char* dir = std::getenv("VELKO_SOURCE_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
#ifdef VELKO_BUILT_FROM
  return VELKO_BUILT_FROM;
#else
  return ".";
#endif
}

}  // namespace velko::test
