# The wizard carries the reminder program: the bytes of the built
# VelkoScheduler become the resource "PROGRAM/SCHEDULER" (read with
# velko::res::Load) of every target linked with velko_scheduler_program.
# The copy is refreshed whenever VelkoScheduler is rebuilt.
set(velko_embedded_scheduler ${CMAKE_CURRENT_BINARY_DIR}/embedded/SCHEDULER)
add_custom_command(OUTPUT ${velko_embedded_scheduler}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/embedded
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:VelkoScheduler> ${velko_embedded_scheduler}
  DEPENDS VelkoScheduler $<TARGET_FILE:VelkoScheduler>
  COMMENT "Embedding the reminder program"
  VERBATIM)
add_custom_target(velko_scheduler_program_bytes DEPENDS ${velko_embedded_scheduler})

add_library(velko_scheduler_program STATIC ${CMAKE_CURRENT_LIST_DIR}/EmbeddedProgram.cpp)
target_include_directories(velko_scheduler_program PUBLIC ${PROJECT_SOURCE_DIR})
velko_warnings(velko_scheduler_program)
add_dependencies(velko_scheduler_program velko_scheduler_program_bytes)
# The executable is stored as it is: compressing it would only cost time.
qt_add_resources(velko_scheduler_program velko_scheduler_program_data PREFIX "/PROGRAM"
                 BASE ${CMAKE_CURRENT_BINARY_DIR}/embedded
                 FILES ${velko_embedded_scheduler}
                 OPTIONS -no-compress)

if(TARGET Velko)
  target_link_libraries(Velko PRIVATE velko_scheduler_program)
  add_dependencies(Velko velko_scheduler_program)
endif()
