velko_test(telephony_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/TelephonyTest.cpp
  DEPS velko_platform_telephony velko_settings Qt6::Core)
add_dependencies(telephony_tests velko-tapi)

velko_test(telephony_missing_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/TelephonyMissingTest.cpp
  DEPS velko_platform_telephony velko_settings)
