# Folders and whole-file writes: plain C++ over POSIX, for code without Qt.
velko_library(velko_platform_files SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Folders.cpp ${CMAKE_CURRENT_LIST_DIR}/Folders.h
  ${CMAKE_CURRENT_LIST_DIR}/Files.cpp ${CMAKE_CURRENT_LIST_DIR}/Files.h)

# Opening addresses and starting programs.
velko_library(velko_platform_shell SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Shell.cpp ${CMAKE_CURRENT_LIST_DIR}/Shell.h
  PUBLIC_DEPS velko_platform_files
  DEPS Qt6::Gui Threads::Threads)
