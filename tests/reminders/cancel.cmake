find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
velko_test(cancel_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/CancelTest.cpp
  DEPS velko_cancel velko_scheduler_program velko_reminders velko_platform_ui
       velko_platform_files velko_resources Qt6::Widgets Qt6::Test)
target_compile_definitions(cancel_tests PRIVATE
  VELKO_SCHEDULER_PROGRAM="$<TARGET_FILE:VelkoScheduler>")
