# The reminder record and the stored value's reader: plain C++.
velko_library(velko_reminder_record SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ReminderRecord.cpp ${CMAKE_CURRENT_LIST_DIR}/ReminderRecord.h)

# The reminder store on the per-user store.
velko_library(velko_reminders SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ReminderStore.cpp ${CMAKE_CURRENT_LIST_DIR}/ReminderStore.h
  PUBLIC_DEPS velko_reminder_record velko_platform_profile)
