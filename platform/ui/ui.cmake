# The window layer: dialog templates, windows and controls, dialogs, the
# wizard sheet, message boxes and the render registry, on Qt Widgets.
velko_library(velko_platform_ui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Ui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Wizard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderRegistry.cpp
  PUBLIC_DEPS Qt6::Widgets)
