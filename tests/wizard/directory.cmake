velko_test(directory_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/DirectoryTest.cpp
  DEPS velko_directory velko_resources velko_settings)
# The shipped directory text is exactly what its generator writes.
add_test(NAME X25NumsGeneratorReproducesTheText
  COMMAND sh -c "/usr/bin/python3 \"$0\" \"$1\" >/dev/null && cmp \"$1\" \"$2\""
          ${PROJECT_SOURCE_DIR}/tools/make-x25nums.py
          ${CMAKE_CURRENT_BINARY_DIR}/X25NUMS.generated
          ${PROJECT_SOURCE_DIR}/resources/data/text/X25NUMS.txt)
