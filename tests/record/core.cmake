velko_test(velko_record_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FieldRecordTest.cpp
  DEPS velko_record
  LABELS core)
