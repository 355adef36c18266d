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

# vorn_add_fuzz_run(<name> FUZZER <program> SEEDS <dir> DICT <file> RUNS <n> MAX_LEN <bytes>
#                   LABELS <label> [ENVIRONMENT ...])
# A short libFuzzer run from the seeds as test <name>; new inputs go to a corpus directory beside
# the fuzzer, emptied before each run by the test <name>_corpus, and crash inputs beside it too.
function(vorn_add_fuzz_run name)
  cmake_parse_arguments(F "" "FUZZER;SEEDS;DICT;RUNS;MAX_LEN;LABELS" "ENVIRONMENT" ${ARGN})
  get_filename_component(dir ${F_FUZZER} DIRECTORY)
  add_test(NAME ${name}_corpus COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\"" sh ${dir}/corpus)
  add_test(NAME ${name} COMMAND ${F_FUZZER} -runs=${F_RUNS} -max_len=${F_MAX_LEN} -timeout=20 -rss_limit_mb=2048
      -artifact_prefix=${dir}/ -dict=${F_DICT} ${dir}/corpus ${F_SEEDS})
  set_tests_properties(${name}_corpus PROPERTIES FIXTURES_SETUP ${name} LABELS ${F_LABELS})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name} LABELS ${F_LABELS} TIMEOUT 300
      ENVIRONMENT "${F_ENVIRONMENT}")
endfunction()
