# Bitmap files and packed bitmaps from arbitrary bytes.
if(VELKO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_bitmap ${CMAKE_CURRENT_LIST_DIR}/BitmapFuzz.cpp
                 ${PROJECT_SOURCE_DIR}/wizard/CDIB.cpp)
  target_include_directories(fuzz_bitmap PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(fuzz_bitmap PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_bitmap PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_bitmap PRIVATE velko_resources Qt6::Gui)
  velko_warnings(fuzz_bitmap)
endif()
