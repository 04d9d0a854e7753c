# The tests of the Windows build. GoogleTest is built from Debian's sources
# (the googletest package, /usr/src/googletest) with the same compiler;
# its build names its targets GTest::gtest and so on.
# Every test program runs under Wine (wine for 32-bit programs in a 32-bit
# prefix, wine64 for 64-bit ones) through cmake/wine-test-env.sh, in a
# private prefix below the build folder that the test run makes first and
# removes last (the CTest fixture "wine_prefix"), so the prefix is booted
# once per run, not per test. A program is one test (a Wine process start
# costs more than most cases); HomeTest.h gives each of its cases a
# per-user registry key and folders of their own (tests/support/WindowsHome.h).
set(VELKO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELKO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
enable_testing()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  find_program(VELKO_WINE wine REQUIRED)
  set(VELKO_WINEARCH win32)
else()
  find_program(VELKO_WINE NAMES wine64 PATHS /usr/lib/wine REQUIRED)
  set(VELKO_WINEARCH win64)
endif()
set(VELKO_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
# The Linux build whose programs (velko-tool, velko-service, the modem
# emulator) the tests that compare or call across run beside the Windows
# ones; without it those tests are left out.
set(VELKO_LINUX_BUILD "" CACHE PATH "A Linux build of the same tree (scripts/test.sh: build/)")
# Z: is the root of the Linux file system in every Wine prefix.
set(VELKO_WINE_SOURCE_DIR "Z:${PROJECT_SOURCE_DIR}")

add_test(NAME wine_prefix_make
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh make ${VELKO_WINEPREFIX} ${VELKO_WINEARCH})
add_test(NAME wine_prefix_remove
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh remove ${VELKO_WINEPREFIX} ${VELKO_WINEARCH})
set_tests_properties(wine_prefix_make PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 180)
set_tests_properties(wine_prefix_remove PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 60)

# The command that runs a Windows program of this build under the run's
# Wine prefix: velko_wine_command(out home) with the program and its
# arguments appended by the caller.
function(velko_wine_command out home)
  set(${out} ${PROJECT_SOURCE_DIR}/cmake/wine-test-env.sh ${VELKO_WINEPREFIX} ${VELKO_WINE}
      ${home} PARENT_SCOPE)
endfunction()

# velko_windows_test: velko_test's Windows form (the same arguments), and
# WINDOWS for a program with windows: it runs with a private X display in
# a prefix of its own (cmake/wine-display-env.sh).
function(velko_windows_test name)
  cmake_parse_arguments(A "ONE_PROCESS;WINDOWS" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  velko_this_folder(folder)
  velko_include_root(${name} ${folder} root)
  target_include_directories(${name} PRIVATE ${root})
  target_link_libraries(${name} PRIVATE ${A_DEPS} velko_test_support
                        GTest::gtest GTest::gtest_main GTest::gmock)
  velko_warnings(${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(A_WINDOWS)
    add_test(NAME ${name}
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-display-env.sh ${CMAKE_BINARY_DIR}/wine-prefix-${name}
              ${VELKO_WINEARCH} ${VELKO_WINE} ${CMAKE_BINARY_DIR}/test-home/${name}
              $<TARGET_FILE:${name}>)
    set(props TIMEOUT ${A_TIMEOUT} ENVIRONMENT "VELKO_SOURCE_DIR=${VELKO_WINE_SOURCE_DIR}")
  else()
    velko_wine_command(wine ${CMAKE_BINARY_DIR}/test-home/${name})
    add_test(NAME ${name} COMMAND ${wine} $<TARGET_FILE:${name}>)
    set(props TIMEOUT ${A_TIMEOUT} FIXTURES_REQUIRED wine_prefix
        ENVIRONMENT "VELKO_SOURCE_DIR=${VELKO_WINE_SOURCE_DIR}")
  endif()
  if(A_LABELS)
    list(APPEND props LABELS ${A_LABELS})
  endif()
  set_tests_properties(${name} PROPERTIES ${props})
endfunction()
