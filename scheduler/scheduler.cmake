# VelkoScheduler, the reminder program. Its pieces are a library so the
# tests drive the passes and the dialog without the program's main().
velko_library(velko_scheduler SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SchedulerApp.cpp ${CMAKE_CURRENT_LIST_DIR}/SchedulerApp.h
  ${CMAKE_CURRENT_LIST_DIR}/ReminderDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/ReminderDialog.h
  PUBLIC_DEPS velko_reminders velko_platform_ui Qt6::Widgets
  DEPS velko_platform_shell velko_resources)

add_executable(VelkoScheduler ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_include_directories(VelkoScheduler PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(VelkoScheduler PRIVATE velko_scheduler velko_resources Qt6::Widgets)
velko_warnings(VelkoScheduler)
