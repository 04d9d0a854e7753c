# The wizard program: its own dialog templates, the method page, the intro
# and web wait dialogs, the start-up, and the Velko executable.
velko_library(velko_app_templates SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AppTemplates.cpp ${CMAKE_CURRENT_LIST_DIR}/AppTemplates.h
  PUBLIC_DEPS velko_platform_ui)

velko_library(velko_method_page SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RegPropPage.cpp ${CMAKE_CURRENT_LIST_DIR}/RegPropPage.h
  PUBLIC_DEPS velko_sheet velko_bitmap velko_directory velko_app_templates
  DEPS velko_settings)

# The sheet builds its method page from RegPropPage, so it links the page
# (the two static libraries refer to each other). velko_sheet is defined by
# a later fragment of this folder.
function(velko_link_method_page)
  if(TARGET velko_sheet)
    target_link_libraries(velko_sheet PUBLIC velko_method_page)
  endif()
endfunction()
cmake_language(DEFER CALL velko_link_method_page)

velko_library(velko_wizard_app SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/WizardApp.cpp ${CMAKE_CURRENT_LIST_DIR}/WizardApp.h
  ${CMAKE_CURRENT_LIST_DIR}/IntroDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/IntroDialog.h
  ${CMAKE_CURRENT_LIST_DIR}/WebWaitDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/WebWaitDialog.h
  PUBLIC_DEPS velko_method_page velko_sheet velko_bitmap velko_platform_profile
  DEPS velko_cancel velko_window_sinks velko_platform_shell velko_settings velko_resources)

add_executable(Velko ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Velko PRIVATE velko_wizard_app)
set_target_properties(Velko PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wizard)
velko_warnings(Velko)
