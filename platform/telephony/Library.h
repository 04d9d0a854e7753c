// Loading the provider library, for the binding: dlopen on POSIX (posix/),
// LoadLibrary and GetProcAddress on Windows (win32/).
#pragma once

#include <string>

namespace velko::tapi::library {

// The provider's file name: libvelko-tapi.so, or velko-tapi.dll.
const char* FileName();
// Loads the library at `path` (or by name); nullptr when it cannot be.
void* Open(const std::string& path);
// The address of `symbol` in `library`; nullptr when it has none.
void* Find(void* library, const char* symbol);
// The folder of the running program; "" when the system does not say.
std::string ProgramFolder();
// True when a readable file is at `path`.
bool Exists(const std::string& path);

}  // namespace velko::tapi::library
