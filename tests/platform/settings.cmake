velko_test(settings_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsTest.cpp DEPS velko_settings)
