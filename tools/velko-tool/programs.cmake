# Render entries of the cancel choices, the reminder dialog and Pricenote.
target_sources(velko-tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ProgramsRender.cpp)
target_link_libraries(velko-tool PRIVATE velko_cancel velko_scheduler velko_pricenote
                      velko_platform_ui)
