// Loading the provider library with dlopen.
#include "platform/telephony/Library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace velko::tapi::library {

const char* FileName() {
  return "libvelko-tapi.so";
}

void* Open(const std::string& path) {
  return path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* Find(void* library, const char* symbol) {
  return ::dlsym(library, symbol);
}

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace velko::tapi::library
