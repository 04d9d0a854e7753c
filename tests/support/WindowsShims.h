// What the suites take from POSIX that the Windows C library spells
// otherwise; put before every source of a Windows suite (-include).
#pragma once

#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value);
}

// Windows keeps no empty variables: setting one to "" removes it.
inline int unsetenv(const char* name) {
  return ::_putenv_s(name, "");
}
