velko_library(velko_fieldmap SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FieldMap.cpp ${CMAKE_CURRENT_LIST_DIR}/FieldMap.h)
