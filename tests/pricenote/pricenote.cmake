find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
velko_test(pricenote_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/PricenoteTest.cpp
  DEPS velko_pricenote velko_settings Qt6::Widgets Qt6::Test)
target_compile_definitions(pricenote_tests PRIVATE
  VELKO_PRICENOTE_PROGRAM="$<TARGET_FILE:Pricenote>")
add_dependencies(pricenote_tests Pricenote)
