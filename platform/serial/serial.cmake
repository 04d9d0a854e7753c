velko_library(velko_platform_serial SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Serial.h ${CMAKE_CURRENT_LIST_DIR}/SerialPosix.cpp
  PUBLIC_DEPS velko_settings)
