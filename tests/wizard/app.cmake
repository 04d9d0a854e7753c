find_package(Qt6 REQUIRED COMPONENTS Test)
velko_test(method_page_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/MethodPageTest.cpp
  DEPS velko_method_page velko_sheet velko_settings)
velko_test(wizard_app_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/WizardAppTest.cpp
  DEPS velko_wizard_app velko_cancel velko_settings velko_platform_files Qt6::Test TIMEOUT 60)
