velko_library(velko_modem SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StreamInput.h ${CMAKE_CURRENT_LIST_DIR}/StreamInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommStream.h ${CMAKE_CURRENT_LIST_DIR}/CommStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialPort.h ${CMAKE_CURRENT_LIST_DIR}/SerialPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Modem.h ${CMAKE_CURRENT_LIST_DIR}/Modem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LineManager.h ${CMAKE_CURRENT_LIST_DIR}/LineManager.cpp
  DEPS velko_resources velko_settings
  PUBLIC_DEPS velko_modem_core velko_platform_serial velko_platform_telephony Qt6::Core)

# The progress dialog of a modem session, on the window layer.
velko_library(velko_status_dialog SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StatusDialog.h ${CMAKE_CURRENT_LIST_DIR}/StatusDialog.cpp
  DEPS velko_resources
  PUBLIC_DEPS velko_modem velko_window_sinks velko_platform_ui)
