# Shared build helpers of the registration kit.
include(GoogleTest)

# Warnings as errors apply to our own targets only, never to Qt or GoogleTest.
set(VELKO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wformat=2
    -Wimplicit-fallthrough -Werror)

# Release keeps assertions: the kit's checks stay on in every build.
set(CMAKE_C_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)

if(VELKO_SANITIZE)
  # Line tables only: enough for sanitizer reports, much quicker to build.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

function(velko_warnings target)
  target_compile_options(${target} PRIVATE ${VELKO_WARNINGS})
endfunction()

# velko_library(name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
function(velko_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
  velko_warnings(${name})
endfunction()

# velko_test(name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds])
# One GoogleTest executable; CTest runs each test case on its own, with
# the offscreen Qt platform and a private XDG tree (cmake/test-env.sh).
# VELKO_SOURCE_DIR names the source tree (for tests/data files); test
# programs find built tools beside themselves in the build tree.
function(velko_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  velko_warnings(${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # The launcher gives every run (discovery too) its own home and XDG tree.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${PROJECT_SOURCE_DIR}/cmake/test-env.sh;${CMAKE_BINARY_DIR}/test-home/${name}")
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND props LABELS ${A_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props}
    ENVIRONMENT "VELKO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Include every *.cmake fragment of the calling folder and its subfolders,
# in path order. A fragment names its files relative to
# ${CMAKE_CURRENT_LIST_DIR}.
macro(velko_fragments)
  file(GLOB_RECURSE _velko_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _velko_fragments)
  foreach(_f ${_velko_fragments})
    include(${_f})
  endforeach()
endmacro()
