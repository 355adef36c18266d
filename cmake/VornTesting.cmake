# vorn_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [RESOURCE_LOCK <lock>])
# A GoogleTest executable registered with CTest test by test.  Tests that take
# one RESOURCE_LOCK (for example fixed device addresses) never run side by side.
function(vorn_add_gtest name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_RESOURCE_LOCK)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${T_LABELS}" RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# vorn_add_benchmark(<name> SOURCES ... LIBS ...)
# Benchmarks are built but never run by ctest; scripts/bench.sh runs them all.
function(vorn_add_benchmark name)
  if(NOT VORN_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY VORN_BENCHMARK_TARGETS ${name})
endfunction()
