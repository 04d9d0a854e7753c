# Shared build helpers of the registration kit.
#
# Every library has an include root of its own in the build tree, holding
# links to just the headers it lists, at "<folder>/Header.h". A target sees
# the headers of the libraries it links and no others, even those of a
# library beside it in the same folder: an include of a library it does not
# link, or one that crosses the layering the wrong way, fails to compile.
# A program or test sees its own folder besides.

# Warnings as errors apply to our own targets only, never to Qt or GoogleTest.
set(VELKO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wformat=2
    -Wimplicit-fallthrough -Werror)

if(VELKO_SANITIZE)
  # Line tables only: enough for sanitizer reports, much quicker to build.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VELKO_FUZZ)
  # Every library is instrumented; the fuzz targets add libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # A bare Windows (or Wine) has no mingw runtime: everything is linked in.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

function(velko_warnings target)
  target_compile_options(${target} PRIVATE ${VELKO_WARNINGS})
endfunction()

# The include root of a program or test `owner`, which sees its own
# `folder` (a path below the source tree): a link to each file of it, and
# to each folder in it but those that build targets of their own (such as
# service/store in service/), which are seen only by linking them. A file
# added to the folder shows at the next build.
function(velko_include_root owner folder out)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${owner})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/${folder}
       ${PROJECT_SOURCE_DIR}/${folder}/*)
  foreach(entry ${entries})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/${entry}/CMakeLists.txt)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${entry} ${root}/${folder}/${entry} SYMBOLIC)
    endif()
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(velko_this_folder out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# velko_header_root(root FILE...): makes `root` a folder of links to the
# headers among the files (paths in the calling folder), each at its path
# below the source tree (a generated one at its path below the build tree).
# Made afresh at every configure, so a header no longer listed is gone.
function(velko_header_root root)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(file ${ARGN})
    if(NOT file MATCHES "\\.(h|hh|hpp|inc)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
               OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE generated)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE ours)
    if(generated)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_BINARY_DIR} OUTPUT_VARIABLE relative)
    elseif(ours)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    else()
      message(FATAL_ERROR "${file}: a header outside the source and build trees")
    endif()
    get_filename_component(parent ${root}/${relative} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${path} ${root}/${relative} SYMBOLIC)
  endforeach()
endfunction()

# velko_library(name SOURCES ... [PRIVATE_HEADERS ...] [DEPS ...] [PUBLIC_DEPS ...])
# A static library of the calling folder. The headers among its SOURCES are
# included as "<folder>/Header.h" by itself and by whatever links it; its
# PRIVATE_HEADERS by its own sources alone. A header the library does not
# list is seen by nobody through it.
function(velko_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PRIVATE_HEADERS;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES} ${A_PRIVATE_HEADERS})
  velko_header_root(${CMAKE_BINARY_DIR}/include-roots/${name} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_BINARY_DIR}/include-roots/${name})
  if(A_PRIVATE_HEADERS)
    velko_header_root(${CMAKE_BINARY_DIR}/private-roots/${name} ${A_PRIVATE_HEADERS})
    target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/private-roots/${name})
  endif()
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
  velko_warnings(${name})
endfunction()

# velko_program(name SOURCES ... [DEPS ...]): an executable of the calling
# folder, which sees its own folder's headers and those of what it links.
# Every program is built into bin/ of the build tree.
function(velko_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  velko_this_folder(folder)
  velko_include_root(${name} ${folder} root)
  target_include_directories(${name} PRIVATE ${root})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  velko_warnings(${name})
endfunction()

# velko_test(name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds]
#            [ONE_PROCESS] [ALONE gtest-filter])
# One GoogleTest executable; CTest runs each test case on its own, with
# the offscreen Qt platform and a private XDG tree (cmake/test-env.sh).
# With ONE_PROCESS, CTest runs the whole program as one test instead (for
# a program whose cases share something costly to start, such as a
# private database server started once). VELKO_SOURCE_DIR names the source
# tree (for tests/data files); test programs find built tools beside
# themselves in the build tree. The cases ALONE names run with no other
# test beside them.
function(velko_test name)
  if(WIN32)
    velko_windows_test(${name} ${ARGN})  # cmake/WindowsTests.cmake
    return()
  endif()
  cmake_parse_arguments(A "ONE_PROCESS" "TIMEOUT;ALONE" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  velko_this_folder(folder)
  velko_include_root(${name} ${folder} root)
  target_include_directories(${name} PRIVATE ${root})
  target_link_libraries(${name} PRIVATE ${A_DEPS} velko_test_support
                        GTest::gtest GTest::gtest_main GTest::gmock)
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
  if(A_ONE_PROCESS)
    add_test(NAME ${name}
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/test-env.sh ${CMAKE_BINARY_DIR}/test-home/${name}
              $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ${props}
      ENVIRONMENT "VELKO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    return()
  endif()
  if(A_ALONE)
    # The cases matching the gtest filter ALONE run with nothing else
    # beside them: what they measure happens in real time (a screen
    # reader's questions answered while a text is up) and a loaded machine
    # would make them miss it.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${A_ALONE}"
      PROPERTIES ${props} ENVIRONMENT "VELKO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${A_ALONE}"
      PROPERTIES ${props} RUN_SERIAL TRUE ENVIRONMENT "VELKO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props}
    ENVIRONMENT "VELKO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# velko_preload_library(name SOURCES ... [DEPS ...] USE target DEFINE macro):
# a shared library that tests put before a program with LD_PRELOAD, and
# the interface library `target` that a suite links to have it built and
# `macro` defined to what LD_PRELOAD is set to. In the sanitizer build the
# sanitizer's runtime must come first in LD_PRELOAD, or the program will
# not start.
function(velko_preload_library name)
  cmake_parse_arguments(A "" "USE;DEFINE" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  velko_warnings(${name})
  set(preload $<TARGET_FILE:${name}>)
  if(VELKO_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${asan_runtime}" AND EXISTS "${asan_runtime}")
      set(preload "${asan_runtime}:${preload}")
    endif()
  endif()
  add_library(${A_USE} INTERFACE)
  target_compile_definitions(${A_USE} INTERFACE ${A_DEFINE}="${preload}")
  add_dependencies(${A_USE} ${name})
endfunction()

# velko_fuzz_target(name SOURCE file DEPS ... MAX_LEN bytes): a fuzz target.
# With VELKO_FUZZ it is a libFuzzer program on the instrumented libraries,
# bin/<name>, whose libFuzzer options (the largest input it is given) are
# in bin/<name>.options for scripts/fuzz.sh. With the tests on it is also
# the test <name>_replay, which feeds the target every input kept in
# tests/data/fuzz/<name without "fuzz_">/ (fuzz/FuzzReplay.cpp, no libFuzzer).
function(velko_fuzz_target name)
  cmake_parse_arguments(A "" "SOURCE;MAX_LEN" "DEPS" ${ARGN})
  string(REGEX REPLACE "^fuzz_" "" corpus ${name})
  if(VELKO_FUZZ)
    velko_program(${name} SOURCES ${A_SOURCE} DEPS ${A_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    file(WRITE ${CMAKE_BINARY_DIR}/bin/${name}.options "-max_len=${A_MAX_LEN}\n")
  endif()
  if(VELKO_TESTS)
    velko_program(${name}_replay SOURCES ${A_SOURCE} ${PROJECT_SOURCE_DIR}/fuzz/FuzzReplay.cpp
                  DEPS ${A_DEPS})
    add_test(NAME ${name}_replay
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/test-env.sh ${CMAKE_BINARY_DIR}/test-home/${name}_replay
              $<TARGET_FILE:${name}_replay> ${PROJECT_SOURCE_DIR}/tests/data/fuzz/${corpus})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 120 LABELS fuzz)
  endif()
endfunction()
