set(_velko_emulator_def VELKO_MODEM_EMULATOR="$<TARGET_FILE:modem-emulator>")

velko_test(stream_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamTest.cpp
  DEPS velko_modem Qt6::Core)
target_compile_definitions(stream_tests PRIVATE ${_velko_emulator_def})
add_dependencies(stream_tests modem-emulator)

velko_test(hayes_core_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/HayesCoreTest.cpp
  DEPS velko_hayes_core)

velko_test(modem_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModemTest.cpp DEPS velko_modem)
target_compile_definitions(modem_tests PRIVATE ${_velko_emulator_def})
add_dependencies(modem_tests modem-emulator)

velko_test(line_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LineManagerTest.cpp
  DEPS velko_modem Qt6::Core TIMEOUT 60)
target_compile_definitions(line_tests PRIVATE ${_velko_emulator_def})
add_dependencies(line_tests modem-emulator velko-tapi)

velko_test(line_missing_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LineMissingTest.cpp
  DEPS velko_modem Qt6::Core)
target_compile_definitions(line_missing_tests PRIVATE ${_velko_emulator_def})

velko_test(status_dialog_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/StatusDialogTest.cpp
  DEPS velko_status_dialog)
