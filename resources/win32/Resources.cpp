// Resources on Windows: RCDATA resources of the running program, named by
// their path below resources/data (resources/CMakeLists.txt writes the
// script that windres compiles).
#include "resources/Resources.h"

#include <windows.h>

namespace velko::res {

std::optional<std::string> Bytes(std::string_view path) {
  const std::string name(path);
  HRSRC found = ::FindResourceA(nullptr, name.c_str(), MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (!found) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return std::nullopt;
  return std::string(static_cast<const char*>(bytes), ::SizeofResource(nullptr, found));
}

std::optional<std::string> String(int id) {
  return Bytes("strings/" + std::to_string(id) + ".txt");
}

std::string StringOr(int id, std::string fallback) {
  auto s = String(id);
  return s ? *s : std::move(fallback);
}

}  // namespace velko::res
