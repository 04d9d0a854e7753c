# The saved registration data file: plain C++.
velko_library(velko_saved_data SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SavedDataFile.cpp ${CMAKE_CURRENT_LIST_DIR}/SavedDataFile.h
  PUBLIC_DEPS velko_record velko_platform_files)

# The product profile: identity and offer fields, the product information packet.
velko_library(velko_product SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ProductProfile.cpp ${CMAKE_CURRENT_LIST_DIR}/ProductProfile.h
  PUBLIC_DEPS velko_record velko_modem_core)
