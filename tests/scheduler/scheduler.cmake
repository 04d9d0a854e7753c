find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
velko_test(scheduler_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchedulerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DialogAnswerer.h
  DEPS velko_scheduler velko_reminders velko_platform_ui Qt6::Widgets Qt6::Test)
target_compile_definitions(scheduler_tests PRIVATE
  VELKO_SCHEDULER_PROGRAM="$<TARGET_FILE:VelkoScheduler>")
add_dependencies(scheduler_tests VelkoScheduler)
