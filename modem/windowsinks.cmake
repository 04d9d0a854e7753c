# Output sinks that write into controls: the status line and the trace edit.
velko_library(velko_window_sinks
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/WindowSinks.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowSinks.h
  PUBLIC_DEPS velko_modem_core velko_platform_ui)
