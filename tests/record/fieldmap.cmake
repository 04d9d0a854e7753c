velko_test(fieldmap_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/FieldMapTest.cpp DEPS velko_fieldmap)
