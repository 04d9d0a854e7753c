velko_test(velko_modem_core_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PacketBufferTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OutputSinkTest.cpp
  DEPS velko_modem_core
  LABELS core)
