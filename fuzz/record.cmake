# Received packets and their record runs from arbitrary bytes.
if(VELKO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_record ${CMAKE_CURRENT_LIST_DIR}/RecordFuzz.cpp
                 ${PROJECT_SOURCE_DIR}/record/FieldRecord.cpp
                 ${PROJECT_SOURCE_DIR}/modem/PacketBuffer.cpp
                 ${PROJECT_SOURCE_DIR}/modem/OutputSink.cpp)
  target_include_directories(fuzz_record PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(fuzz_record PRIVATE -fsanitize=fuzzer,address,undefined
                         -fno-sanitize-recover=undefined)
  target_link_options(fuzz_record PRIVATE -fsanitize=fuzzer,address,undefined)
  velko_warnings(fuzz_record)
endif()
