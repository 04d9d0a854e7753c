velko_test(mail_channel_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/EmailRegistrationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmtpSink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmtpSink.h
  DEPS velko_email velko_product velko_record velko_modem_core velko_platform_ui velko_settings Qt6::Widgets
  TIMEOUT 90)
