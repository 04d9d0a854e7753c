# velko-tool: commands are sources compiled into the executable that
# register themselves; other fragments add theirs with
# target_sources(velko-tool PRIVATE ...) (see Command.h).
add_executable(velko-tool
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PacketCommand.cpp)
target_include_directories(velko-tool PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(velko-tool PRIVATE velko_record velko_modem_core)
set_target_properties(velko-tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
velko_warnings(velko-tool)
