velko_test(window_sinks_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowSinksTest.cpp
  DEPS velko_window_sinks velko_platform_ui Qt6::Widgets Qt6::Test)
