velko_test(render_command_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderCommandTest.cpp
  DEPS Qt6::Gui
  TIMEOUT 180)
target_compile_definitions(render_command_tests PRIVATE VELKO_TOOL_PATH="$<TARGET_FILE:velko-tool>")
add_dependencies(render_command_tests velko-tool)
