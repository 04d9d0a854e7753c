# The per-user store (the registry's stand-in): plain C++ over POSIX.
velko_library(velko_platform_profile SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Profile.cpp ${CMAKE_CURRENT_LIST_DIR}/Profile.h
  PUBLIC_DEPS velko_platform_files)
