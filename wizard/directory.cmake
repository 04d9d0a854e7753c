# The access-number directory: parsing and menu filling, no widgets.
velko_library(velko_directory SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AccessNumberDirectory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AccessNumberDirectory.h
  DEPS velko_resources)
