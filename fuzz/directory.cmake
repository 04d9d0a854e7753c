# Loading the access-number text from arbitrary bytes.
if(VELKO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_directory ${CMAKE_CURRENT_LIST_DIR}/DirectoryFuzz.cpp
                 ${PROJECT_SOURCE_DIR}/wizard/AccessNumberDirectory.cpp)
  target_include_directories(fuzz_directory PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(fuzz_directory PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_directory PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_directory PRIVATE velko_resources)
  velko_warnings(fuzz_directory)
endif()
