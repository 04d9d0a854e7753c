set(_velko_emulator_def VELKO_MODEM_EMULATOR="$<TARGET_FILE:modem-emulator>")

velko_test(stream_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamTest.cpp
  DEPS velko_modem Qt6::Core)
target_compile_definitions(stream_tests PRIVATE ${_velko_emulator_def})
