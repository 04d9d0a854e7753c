velko_test(mail_platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MailTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/channels/SmtpSink.cpp
    ${PROJECT_SOURCE_DIR}/tests/channels/SmtpSink.h
  DEPS velko_platform_mail
  TIMEOUT 60)
