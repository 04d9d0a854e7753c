# Render entries of the modem session's progress dialog.
target_sources(velko-tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ModemRender.cpp)
target_link_libraries(velko-tool PRIVATE velko_status_dialog velko_platform_ui)
