# Helpers that register tests with their CTest label.

# Whether the test programs this build makes can run here: always in a
# native build; in a Windows build only where Wine runs its programs.
# Elsewhere they are compiled, and only the checks that run nothing are
# registered.
if(NOT CMAKE_CROSSCOMPILING OR QJ_WINE_RUNS_BUILD)
  set(QJ_RUNS_TEST_PROGRAMS ON)
else()
  set(QJ_RUNS_TEST_PROGRAMS OFF)
endif()

if(QJ_BUILD_TESTS AND CMAKE_CROSSCOMPILING)
  # GoogleTest for the target from Debian's source package, compiled here.
  set(QJ_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources for cross builds")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${QJ_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    target_compile_options(${lib} PRIVATE -Wno-error)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
elseif(QJ_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

if(QJ_BUILD_TESTS)
  include(GoogleTest)

  # Test code is compiled without optimisation: it builds about twice as
  # fast and runs fast enough, while the code under test keeps the flags of
  # the build type. The GoogleTest headers are precompiled once and shared.
  set(QJ_TEST_COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O0>)
  add_library(qj_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/pch_anchor.cpp)
  target_link_libraries(qj_test_pch PRIVATE GTest::gmock GTest::gtest)
  target_compile_options(qj_test_pch PRIVATE ${QJ_TEST_COMPILE_OPTIONS})
  target_precompile_headers(qj_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h> <cstdint> <filesystem> <memory> <string> <vector>)
endif()

# Compile options and shared precompiled headers of a test executable. Its
# files are compiled four to a unit, so file-local names must differ between
# the files of one executable (or the file sets SKIP_UNITY_BUILD_INCLUSION).
function(qj_test_build_settings target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  target_compile_options(${target} PRIVATE ${QJ_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM qj_test_pch)
endfunction()

# Tests that run a Windows program need the test run's wineserver (a program
# that starts a server of its own beside it may wait for a long time).
function(qj_under_wine_server)
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED qj_wine_server)
  endif()
endfunction()

# Registers a GoogleTest executable with CTest: each test case apart on
# Linux; on Windows the whole executable as one test under Wine, since every
# process start under Wine costs a noticeable fraction of a second.
# PROPERTIES are further test properties.
function(qj_register_gtest name label)
  if(NOT QJ_RUNS_TEST_PROGRAMS)
    return()
  elseif(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES LABELS ${label} FIXTURES_REQUIRED qj_wine_server ${ARGN})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${label} ${ARGN})
  endif()
endfunction()

# qj_add_gtest(<name> LABEL <unit|scenario|e2e> SOURCES ... LIBS ...
#              [AS_ORDINARY_USER <Suite.Case>...])
# AS_ORDINARY_USER names cases that only an ordinary user can check (root
# reads every file; root needs no user namespace). On Linux each is left out
# of the executable's discovered cases and registered alone under its own
# name, run through tools/as-ordinary-user.sh: as the user nobody when the
# test run is root's, as CI's is. It must pass or skip, never run nothing.
function(qj_add_gtest name)
  if(NOT QJ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;AS_ORDINARY_USER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  qj_test_build_settings(${name})
  if(NOT ARG_AS_ORDINARY_USER OR CMAKE_CROSSCOMPILING)
    qj_register_gtest(${name} ${ARG_LABEL})
    return()
  endif()
  list(JOIN ARG_AS_ORDINARY_USER ":" excluded)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "-${excluded}"
    PROPERTIES LABELS ${ARG_LABEL})
  foreach(case IN LISTS ARG_AS_ORDINARY_USER)
    add_test(NAME ${case}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tools/as-ordinary-user.sh $<TARGET_FILE:${name}> --gtest_filter=${case})
    set_tests_properties(${case} PROPERTIES
      LABELS ${ARG_LABEL}
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\."
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endforeach()
endfunction()

# qj_add_fuzzer(<name> SOURCES ... LIBS ... CORPUS <dir>)
# With QJ_FUZZ the target is a libFuzzer binary run for a short time as test
# fuzz.<name> (label fuzz). Otherwise it is linked with a small driver that
# replays the seed corpus, as test replay.<name> (label unit), so the target
# always compiles and its seeds always run.
set(QJ_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")
function(qj_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(QJ_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
              $<TARGET_FILE:${name}> -max_total_time=${QJ_FUZZ_SECONDS} -timeout=5
              -rss_limit_mb=2048 ${work} ${ARG_CORPUS})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
    file(MAKE_DIRECTORY ${work})
  elseif(QJ_BUILD_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    if(QJ_RUNS_TEST_PROGRAMS)
      add_test(NAME replay.${name} COMMAND ${name}_replay ${ARG_CORPUS})
      set_tests_properties(replay.${name} PROPERTIES LABELS unit)
      qj_under_wine_server(replay.${name})
    endif()
  endif()
endfunction()

# qj_use_recordings(<target>)
# The target reads the USB recordings of tests/recordings (one case each):
# it gets the folder, and it is built again whenever a recording comes or
# goes, so that its discovered cases follow the folder.
function(qj_use_recordings target)
  file(GLOB recordings CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/recordings/*.jsonl")
  string(SHA1 stamp "${recordings}")
  target_compile_definitions(${target} PRIVATE
    QJ_RECORDINGS_DIR="${PROJECT_SOURCE_DIR}/tests/recordings"
    QJ_RECORDINGS_STAMP="${stamp}")
endfunction()

# The validator of the report's JSON Schema: a Python with jsonschema, the
# system's own first (Debian's python3-jsonschema, tools/install-deps.sh
# report). Without one the report's tests still run, unvalidated, and the
# configuration says so.
set(QJ_REPORT_PYTHON "")
if(QJ_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  foreach(candidate /usr/bin/python3 python3)
    unset(qj_python CACHE)
    find_program(qj_python ${candidate})
    if(qj_python)
      execute_process(COMMAND ${qj_python} -c "import jsonschema" RESULT_VARIABLE qj_has_jsonschema
                      OUTPUT_QUIET ERROR_QUIET)
      if(qj_has_jsonschema EQUAL 0)
        set(QJ_REPORT_PYTHON "${qj_python}")
        break()
      endif()
    endif()
  endforeach()
  unset(qj_python CACHE)
  if(NOT QJ_REPORT_PYTHON)
    message(STATUS "No Python with jsonschema: the reports are not validated against their schema "
                   "(tools/install-deps.sh report)")
  endif()
endif()

# qj_validate_reports(<target>): the target's tests validate the JSON
# documents they get against docs/report.schema.json, and the events'
# lines against docs/events.schema.json (tests/support/report_schema.h),
# where a validator was found.
function(qj_validate_reports target)
  if(QJ_REPORT_PYTHON)
    target_compile_definitions(${target} PRIVATE
      QJ_PYTHON3="${QJ_REPORT_PYTHON}"
      QJ_REPORT_VALIDATOR="${PROJECT_SOURCE_DIR}/tools/validate_report.py"
      QJ_REPORT_SCHEMA="${PROJECT_SOURCE_DIR}/docs/report.schema.json"
      QJ_EVENTS_SCHEMA="${PROJECT_SOURCE_DIR}/docs/events.schema.json")
  endif()
endfunction()
