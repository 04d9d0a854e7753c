velko_test(profile_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProfileTest.cpp
  DEPS velko_platform_profile)
