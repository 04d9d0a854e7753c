velko_test(velko_tool_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StoreToolTest.cpp
  DEPS velko_reminders)
target_compile_definitions(velko_tool_store_test PRIVATE
  VELKO_TOOL_PATH="$<TARGET_FILE:velko-tool>")
add_dependencies(velko_tool_store_test velko-tool)
