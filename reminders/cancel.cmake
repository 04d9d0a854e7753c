# The cancel choices and the installation of the reminder program. The
# program's bytes are linked in by the program that shows the dialog
# (velko_scheduler_program, see scheduler/embed.cmake).
velko_library(velko_cancel SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CancelRegistration.cpp ${CMAKE_CURRENT_LIST_DIR}/CancelRegistration.h
  ${CMAKE_CURRENT_LIST_DIR}/ResourceFileWriter.cpp ${CMAKE_CURRENT_LIST_DIR}/ResourceFileWriter.h
  PUBLIC_DEPS velko_bitmap velko_platform_ui Qt6::Widgets
  DEPS velko_reminders velko_platform_files velko_resources)
