find_package(Qt6 REQUIRED COMPONENTS Test)
velko_test(sheet_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/SheetTest.cpp
  DEPS velko_sheet velko_saved_data Qt6::Widgets Qt6::Test)
