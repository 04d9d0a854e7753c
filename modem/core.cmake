# Packet buffer and output sinks: plain C++, shared by the wizard, the
# service, the tools and the fuzz targets.
velko_library(velko_modem_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PacketBuffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OutputSink.cpp)
