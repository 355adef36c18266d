# Every test has a time limit in CTest itself, so that a plain ctest ends a deadlock with a
# failure: this one unless the test sets a longer one of its own.  The test
# vorn_every_test_has_a_time_limit holds every registration to it.
set(VORN_TEST_TIMEOUT 300 CACHE STRING "seconds a test may run unless it sets its own limit")

# vorn_set_discovered_test_properties(<name> <properties>)
# gtest_discover_tests passes its PROPERTIES on as separate words, which breaks list values (several
# labels, the environment): the properties of the discovered tests of program <name> (its TEST_LIST
# <name>_TESTS) are set by a test include file of our own, read after the one that adds the tests.
# <properties> is CMake text: bracket-quote list values.
# The TIMEOUT among them also goes to the tests as VORN_TEST_TIME_LIMIT, for the watchdog of their
# main (tests/support/vorn_test_main.cpp).
function(vorn_set_discovered_test_properties name properties)
  if(properties MATCHES "TIMEOUT ([0-9]+)")
    set(limit "VORN_TEST_TIME_LIMIT=${CMAKE_MATCH_1}")
    if(properties MATCHES "ENVIRONMENT \\[==\\[")
      string(REPLACE "ENVIRONMENT [==[" "ENVIRONMENT [==[${limit};" properties "${properties}")
    else()
      string(APPEND properties " ENVIRONMENT ${limit}")
    endif()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${file}
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES ${properties})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# vorn_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...])
# A GoogleTest executable registered with CTest test by test.
function(vorn_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest vorn_test_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  vorn_set_discovered_test_properties(${name} "LABELS [==[${T_LABELS}]==] TIMEOUT ${VORN_TEST_TIMEOUT}")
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
  # vorn_bench_ratio.h: the report of a figure beside its limit
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/bench)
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
  set_tests_properties(${name}_corpus PROPERTIES FIXTURES_SETUP ${name} LABELS ${F_LABELS}
      TIMEOUT ${VORN_TEST_TIMEOUT})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name} LABELS ${F_LABELS} TIMEOUT 300
      ENVIRONMENT "${F_ENVIRONMENT}")
endfunction()

# vorn_add_fuzz_target(<name> TEST <test> SOURCES <sources> [GENERATED <generated sources>]
#                      FLAGS <compile flags> LINK <archives and libraries> GOLDEN <dir> TOKEN <text>
#                      VALUE <text> DICT <file> DEPENDS <targets> [ENVIRONMENT <var=value>...] LABELS <label>)
# A libFuzzer target and its short run (vorn_add_fuzz_run, test <test>). The project builds with g++;
# libFuzzer needs clang, so the target and its inputs are compiled with clang here (ASan and UBSan
# included, the sources at -Wall -Wextra -Werror, generated ones without warnings); without clang the
# target and its test are left out. The seeds are the golden fixtures of GOLDEN with TOKEN replaced by
# VALUE; the dictionary is configured (@VAR@).
find_program(VORN_CLANGXX NAMES clang++ clang++-14)
function(vorn_add_fuzz_target name)
  cmake_parse_arguments(F "" "TEST;GOLDEN;TOKEN;VALUE;DICT;LABELS" "SOURCES;GENERATED;FLAGS;LINK;DEPENDS;ENVIRONMENT" ${ARGN})
  if(NOT VORN_CLANGXX)
    message(STATUS "clang++ not found: the fuzz target ${name} and its test are left out")
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name})
  set(flags -std=c++17 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined ${F_FLAGS})
  set(objects "")
  foreach(src IN LISTS F_SOURCES F_GENERATED)
    get_filename_component(base ${src} NAME_WE)
    set(warnings -Wall -Wextra -Werror)
    if(src IN_LIST F_GENERATED)
      set(warnings -w)  # generated code; its g++ build is the warning-free one
    endif()
    add_custom_command(OUTPUT ${dir}/${base}.o
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${VORN_CLANGXX} ${flags} ${warnings} -fsanitize=fuzzer-no-link -c ${src} -o ${dir}/${base}.o
      DEPENDS ${src}
      COMMENT "Compiling ${base} for the fuzzer ${name} (clang)"
      VERBATIM)
    list(APPEND objects ${dir}/${base}.o)
  endforeach()
  add_custom_command(OUTPUT ${dir}/${name}
    COMMAND ${VORN_CLANGXX} -fsanitize=fuzzer,address,undefined ${objects} ${F_LINK} -o ${dir}/${name}
    DEPENDS ${objects}
    COMMENT "Linking the fuzzer ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${dir}/${name})
  if(F_DEPENDS)
    add_dependencies(${name} ${F_DEPENDS})
  endif()

  file(GLOB golden_files ${F_GOLDEN}/*.xml)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${golden_files})
  file(REMOVE_RECURSE ${dir}/seeds)
  foreach(f IN LISTS golden_files)
    get_filename_component(seed ${f} NAME)
    file(READ ${f} text)
    string(REPLACE "${F_TOKEN}" "${F_VALUE}" text "${text}")
    file(WRITE ${dir}/seeds/${seed} "${text}")
  endforeach()
  configure_file(${F_DICT} ${dir}/${name}.dict @ONLY)

  vorn_add_fuzz_run(${F_TEST} FUZZER ${dir}/${name} SEEDS ${dir}/seeds DICT ${dir}/${name}.dict RUNS 3000
    MAX_LEN 16384 LABELS ${F_LABELS} ENVIRONMENT ${F_ENVIRONMENT})
endfunction()

add_test(NAME vorn_every_test_has_a_time_limit
         COMMAND ${CMAKE_COMMAND} -DCTEST=${CMAKE_CTEST_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_test_time_limits.cmake)
set_tests_properties(vorn_every_test_has_a_time_limit PROPERTIES LABELS cmake TIMEOUT 120)
