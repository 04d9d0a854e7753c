# The Hayes modem emulator: a parser/responder core and its pseudo-terminal
# front end.
velko_library(velko_hayes_core SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/modem-emulator/HayesCore.h
  ${CMAKE_CURRENT_LIST_DIR}/modem-emulator/HayesCore.cpp)
add_executable(modem-emulator ${CMAKE_CURRENT_LIST_DIR}/modem-emulator/main.cpp)
target_link_libraries(modem-emulator PRIVATE velko_hayes_core)
velko_warnings(modem-emulator)
