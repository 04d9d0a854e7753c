velko_test(directory_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/DirectoryTest.cpp
  DEPS velko_directory velko_resources velko_settings)
