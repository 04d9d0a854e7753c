velko_test(method_page_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/MethodPageTest.cpp
  DEPS velko_method_page velko_sheet velko_settings)
if(TARGET velko_wizard_app AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/WizardAppTest.cpp)
  velko_test(wizard_app_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/WizardAppTest.cpp
    DEPS velko_wizard_app velko_settings)
endif()
