// Loading the provider library with LoadLibrary.
#include "platform/telephony/Library.h"

#include <windows.h>

namespace velko::tapi::library {

const char* FileName() {
  return "velko-tapi.dll";
}

void* Open(const std::string& path) {
  if (path.empty()) return nullptr;
  // No dialog box for a library that is missing or damaged.
  const UINT before = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = ::LoadLibraryA(path.c_str());
  ::SetErrorMode(before);
  return reinterpret_cast<void*>(module);
}

void* Find(void* library, const char* symbol) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), symbol));
}

std::string ProgramFolder() {
  char buf[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::string path(buf, n);
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return !path.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace velko::tapi::library
