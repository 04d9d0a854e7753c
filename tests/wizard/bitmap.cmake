velko_test(bitmap_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BitmapTest.cpp
  DEPS velko_bitmap velko_resources Qt6::Widgets Qt6::Test)
