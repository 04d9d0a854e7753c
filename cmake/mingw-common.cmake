# What both mingw-w64 toolchain files share; they set VELKO_MINGW_TRIPLE
# and CMAKE_SYSTEM_PROCESSOR first. Debian's posix thread model: the
# standard library's threads and mutexes need it with g++ 12.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VELKO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKO_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELKO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
