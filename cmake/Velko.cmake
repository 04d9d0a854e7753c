# Shared build helpers of the registration kit.
#
# Every library names the folder its headers live in. Its include root is a
# folder of the build tree holding only a link to that folder, so a target
# sees the headers of the libraries it links and no others: an include that
# crosses the layering the wrong way fails to compile.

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

# The include root of `folder` (a path below the source tree) for `owner`.
function(velko_include_root owner folder out)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${owner})
  set(link ${root}/${folder})
  if(NOT IS_SYMLINK ${link})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(velko_this_folder out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# velko_library(name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library of the calling folder; its headers are included as
# "<folder>/Header.h" by itself and by whatever links it.
function(velko_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  velko_this_folder(folder)
  velko_include_root(${name} ${folder} root)
  target_include_directories(${name} PUBLIC ${root})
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
#            [ONE_PROCESS])
# One GoogleTest executable; CTest runs each test case on its own, with
# the offscreen Qt platform and a private XDG tree (cmake/test-env.sh).
# With ONE_PROCESS, CTest runs the whole program as one test instead (for
# a program whose cases share something costly to start, such as a
# private database server started once). VELKO_SOURCE_DIR names the source
# tree (for tests/data files); test programs find built tools beside
# themselves in the build tree.
function(velko_test name)
  if(WIN32)
    velko_windows_test(${name} ${ARGN})  # cmake/WindowsTests.cmake
    return()
  endif()
  cmake_parse_arguments(A "ONE_PROCESS" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props}
    ENVIRONMENT "VELKO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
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
