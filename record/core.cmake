# Field values, records, lists and record runs: plain C++.
velko_library(velko_record
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FieldRecord.cpp
  PUBLIC_DEPS velko_modem_core)
