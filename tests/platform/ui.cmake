find_package(Qt6 REQUIRED COMPONENTS Test)
velko_test(ui_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/UiTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WizardTest.cpp
  DEPS velko_platform_ui Qt6::Widgets Qt6::Test)
