# The saved data file and the stored reminder value from arbitrary bytes.
if(VELKO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_data_file ${CMAKE_CURRENT_LIST_DIR}/DataFileFuzz.cpp
                 ${PROJECT_SOURCE_DIR}/record/SavedDataFile.cpp
                 ${PROJECT_SOURCE_DIR}/record/FieldRecord.cpp
                 ${PROJECT_SOURCE_DIR}/modem/PacketBuffer.cpp
                 ${PROJECT_SOURCE_DIR}/modem/OutputSink.cpp
                 ${PROJECT_SOURCE_DIR}/platform/shell/Files.cpp
                 ${PROJECT_SOURCE_DIR}/platform/shell/Folders.cpp)
  add_executable(fuzz_reminders ${CMAKE_CURRENT_LIST_DIR}/ReminderFuzz.cpp
                 ${PROJECT_SOURCE_DIR}/reminders/ReminderRecord.cpp)
  foreach(target fuzz_data_file fuzz_reminders)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined
                           -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    velko_warnings(${target})
  endforeach()
endif()
