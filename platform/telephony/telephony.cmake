# The provider is a shared library that programs load by name at run time.
add_library(velko-tapi SHARED ${CMAKE_CURRENT_LIST_DIR}/Provider.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/Telephony.h)
target_include_directories(velko-tapi PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(velko-tapi PRIVATE velko_platform_serial velko_settings Qt6::Core)
set_target_properties(velko-tapi PROPERTIES CXX_VISIBILITY_PRESET hidden
                                            VISIBILITY_INLINES_HIDDEN ON)
velko_warnings(velko-tapi)

velko_library(velko_platform_telephony SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Telephony.h ${CMAKE_CURRENT_LIST_DIR}/Binding.cpp
  DEPS velko_settings ${CMAKE_DL_LIBS})
target_compile_definitions(velko_platform_telephony PRIVATE
  VELKO_TAPI_BUILD_PATH="$<TARGET_FILE:velko-tapi>")
add_dependencies(velko_platform_telephony velko-tapi)
