velko_test(velko_tool_packet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VelkoToolPacketTest.cpp
  DEPS velko_record velko_modem_core
  LABELS core)
target_compile_definitions(velko_tool_packet_test PRIVATE
  VELKO_TOOL_PATH="$<TARGET_FILE:velko-tool>")
add_dependencies(velko_tool_packet_test velko-tool)
