# The e-mail channel: the field text block by simple mail or in a saved file.
velko_library(velko_email
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/EmailRegistration.h
    ${CMAKE_CURRENT_LIST_DIR}/EmailRegistration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MailMessage.h
    ${CMAKE_CURRENT_LIST_DIR}/MailMessage.cpp
  PUBLIC_DEPS velko_record velko_platform_ui
  DEPS velko_platform_mail velko_platform_files velko_modem_core velko_resources velko_settings
       Qt6::Widgets)

# The sheet is configured before this folder; hand it the e-mail channel here.
if(TARGET velko_sheet)
  target_link_libraries(velko_sheet PRIVATE velko_email)
  target_compile_definitions(velko_sheet PRIVATE VELKO_HAVE_EMAIL_CHANNEL)
endif()
