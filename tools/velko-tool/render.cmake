# "velko-tool render DIR" and the render entries of the window layer.
target_sources(velko-tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RenderCommand.cpp)
target_link_libraries(velko-tool PRIVATE velko_platform_ui velko_bitmap)
