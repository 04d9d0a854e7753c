# Start-up time and peak memory of the wizard up to its intro dialog:
#   build/bench/bench_startup [RUNS]
if(TARGET Velko)
  add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/StartupBench.cpp)
  target_compile_definitions(bench_startup PRIVATE VELKO_PROGRAM="$<TARGET_FILE:Velko>")
  add_dependencies(bench_startup Velko)
  velko_warnings(bench_startup)
endif()
