velko_test(shell_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellTest.cpp
  DEPS velko_platform_shell Qt6::Gui)
set_target_properties(shell_tests PROPERTIES AUTOMOC ON)
