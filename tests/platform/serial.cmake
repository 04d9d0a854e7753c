velko_test(serial_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/SerialTest.cpp
  DEPS velko_platform_serial velko_modem_core velko_settings)
target_compile_definitions(serial_tests PRIVATE
  VELKO_MODEM_EMULATOR="$<TARGET_FILE:modem-emulator>")
