# Render entries of the wizard program's own dialogs and the method pages.
target_sources(velko-tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/AppRender.cpp)
target_link_libraries(velko-tool PRIVATE velko_wizard_app velko_method_page velko_sheet)
