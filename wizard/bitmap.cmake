# Pictures of the wizard: the packed bitmap, its window and the dialog base
# that turns "BMP_" statics into pictures.
velko_library(velko_bitmap
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CDIB.cpp ${CMAKE_CURRENT_LIST_DIR}/CDIB.h
    ${CMAKE_CURRENT_LIST_DIR}/CDibWnd.cpp ${CMAKE_CURRENT_LIST_DIR}/CDibWnd.h
    ${CMAKE_CURRENT_LIST_DIR}/BetterDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/BetterDialog.h
  PUBLIC_DEPS velko_platform_ui Qt6::Widgets
  DEPS velko_resources)
