# Simple mail through the machine's sendmail-compatible program.
velko_library(velko_platform_mail
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Mail.h
    ${CMAKE_CURRENT_LIST_DIR}/Mail.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MailPosix.cpp
  PUBLIC_DEPS velko_settings)
