# Pricenote, the order information program. The form is a library so the
# tests and velko-tool can build it without the program's main().
velko_library(velko_pricenote SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Torderdlg.cpp ${CMAKE_CURRENT_LIST_DIR}/Torderdlg.h
  PUBLIC_DEPS Qt6::Widgets
  DEPS velko_settings velko_platform_shell)
qt_add_resources(velko_pricenote velko_pricenote_art PREFIX "/pricenote"
                 BASE ${CMAKE_CURRENT_LIST_DIR}/resources
                 FILES ${CMAKE_CURRENT_LIST_DIR}/resources/box.bmp)

add_executable(Pricenote ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_include_directories(Pricenote PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(Pricenote PRIVATE velko_pricenote Qt6::Widgets)
velko_warnings(Pricenote)
