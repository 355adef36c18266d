# The layers of the build, bottom up: platform/*, dalocl, daemon/framework, daemon/database,
# daemon/core, daemon/managers, daemon/service.  Each declares itself in its CMakeLists.txt:
#
# vorn_layer(<layer> [MAY_USE <layer>...])
# The calling folder and those below it belong to <layer>.  Its sources may include the headers
# of, and its targets link, its own layer and those MAY_USE names; a name stands also for every
# layer below it in the tree ("platform" is platform/rtos, platform/log, ...).  A second folder of
# a layer names the layer alone.  Tests and benchmarks (folders tests/, bench/, testsupport/) and
# the folders that declare no layer (db, tools, tests, cmake) stand above every layer: nothing
# checks what they include, and no layer may include them.
#
# The test vorn_layers_include_downward reads what the compiler resolved for every object of the
# build (its dependency files) and fails for each header of a layer that the layer may not use.
function(vorn_layer layer)
  cmake_parse_arguments(L "" "" "MAY_USE" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  get_property(declared GLOBAL PROPERTY VORN_LAYER_${layer} SET)
  if(declared AND L_MAY_USE)
    message(FATAL_ERROR "${folder}: layer ${layer} says what it may use in its first folder only")
  endif()
  if(NOT declared)
    set_property(GLOBAL PROPERTY VORN_LAYER_${layer} "${L_MAY_USE}")
    set_property(GLOBAL APPEND PROPERTY VORN_LAYERS ${layer})
  endif()
  set_property(GLOBAL APPEND PROPERTY VORN_LAYER_FOLDERS "${folder}=${layer}")
endfunction()

# vorn_layer_check(): the test, once every folder has declared its layer.
function(vorn_layer_check)
  # the system's, as the tests' own scripts run it
  find_program(VORN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(VORN_PYTHON3 python3 REQUIRED)
  get_property(layers GLOBAL PROPERTY VORN_LAYERS)
  get_property(folders GLOBAL PROPERTY VORN_LAYER_FOLDERS)
  set(table "# Made by cmake/VornLayers.cmake: folder=layer, then layer: the layers it may use.\n")
  foreach(entry ${folders})
    string(APPEND table "folder ${entry}\n")
  endforeach()
  foreach(layer ${layers})
    get_property(may_use GLOBAL PROPERTY VORN_LAYER_${layer})
    list(JOIN may_use " " may_use)
    string(APPEND table "layer ${layer}: ${may_use}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/vorn_layers.txt CONTENT "${table}" @ONLY)
  set(check ${VORN_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/check_layers.py --source ${PROJECT_SOURCE_DIR}
      --build ${PROJECT_BINARY_DIR} --table ${PROJECT_BINARY_DIR}/vorn_layers.txt
      --generator ${CMAKE_GENERATOR} --make-program ${CMAKE_MAKE_PROGRAM})
  add_test(NAME vorn_layers_include_downward COMMAND ${check})
  # The check itself, on the same build: with the framework taken from what the database may use,
  # the database's includes of the framework's headers must be reported.
  add_test(NAME vorn_layers_check_sees_an_upward_include
    COMMAND ${check} --forbid daemon/database:daemon/framework)
  string(CONCAT reported "daemon/database/src/[a-z_]+\\.cpp \\(daemon/database\\) includes "
    "daemon/framework/include/vorn_core_[a-z_]+\\.h \\(daemon/framework\\)")
  set_tests_properties(vorn_layers_check_sees_an_upward_include PROPERTIES PASS_REGULAR_EXPRESSION "${reported}")
  set_tests_properties(vorn_layers_include_downward vorn_layers_check_sees_an_upward_include PROPERTIES
    LABELS cmake TIMEOUT 120)
endfunction()
