# Pictures of the question pages for "velko-tool render".
target_sources(velko-tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SheetRender.cpp)
target_link_libraries(velko-tool PRIVATE velko_sheet)
