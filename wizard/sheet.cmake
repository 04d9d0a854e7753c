# The wizard sheet, its pages and the question page templates.
velko_library(velko_sheet
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BasePropertyPage.cpp ${CMAKE_CURRENT_LIST_DIR}/BasePropertyPage.h
    ${CMAKE_CURRENT_LIST_DIR}/CMyPropertySheet.cpp ${CMAKE_CURRENT_LIST_DIR}/CMyPropertySheet.h
    ${CMAKE_CURRENT_LIST_DIR}/ProductPropertySheet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProductPropertySheet.h
    ${CMAKE_CURRENT_LIST_DIR}/PageTemplates.cpp ${CMAKE_CURRENT_LIST_DIR}/PageTemplates.h
  PUBLIC_DEPS velko_platform_ui velko_fieldmap velko_record velko_modem_core velko_product
               velko_bitmap
  DEPS velko_resources velko_saved_data velko_cancel)
