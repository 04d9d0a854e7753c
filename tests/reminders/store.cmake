velko_test(reminder_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReminderRecordTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ReminderStoreTest.cpp
  DEPS velko_reminders)
