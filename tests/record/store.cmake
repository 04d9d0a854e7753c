velko_test(saved_data_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/SavedDataFileTest.cpp
  DEPS velko_saved_data)
velko_test(product_profile_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProductProfileTest.cpp
  DEPS velko_product)
