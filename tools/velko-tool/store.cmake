# The data-file and reminder commands.
target_sources(velko-tool PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DatCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemindersCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StoreText.h)
target_link_libraries(velko-tool PRIVATE velko_saved_data velko_reminders)
