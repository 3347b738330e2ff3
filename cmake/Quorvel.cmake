# Shared helpers for the module CMake files.

set(QUORVEL_QT_COMPONENTS Core Gui Widgets OpenGL OpenGLWidgets Network DBus Concurrent Test)
find_package(Qt6 6.4 REQUIRED COMPONENTS ${QUORVEL_QT_COMPONENTS})
find_package(QCoro6 REQUIRED COMPONENTS Core Network DBus)
qcoro_enable_coroutines()
find_package(PkgConfig REQUIRED)

# quorvel_qt_library(<target> SOURCES ... [LIBS ...])
# A static module library that uses Qt (moc runs on its headers).
function(quorvel_qt_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# The exit code of a test program that passed but skipped something (its main answers it);
# ctest lists such a program as skipped, never as passed, and scripts/test-all fails on it.
set(QUORVEL_TEST_SKIP_CODE 77)

# quorvel_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [SERIAL] [LABELS ...])
# One GoogleTest program, registered with ctest as one test. Tests run with the
# working directory set to the build folder's bin/, where the resource folder lives.
function(quorvel_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(QUORVEL_SANITIZE)
    # Instrumented programs run two to three times slower.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    SKIP_RETURN_CODE ${QUORVEL_TEST_SKIP_CODE}
    ENVIRONMENT "QUORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};QUORVEL_RESOURCES_DIR=${QUORVEL_RESOURCES_DIR}")
  if(ARG_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# quorvel_module(<target> [LIBS ...])
# A module library made of every .cpp and .h below the calling folder, tests/ (and fuzz/) excepted,
# so that new files need no edit here.
function(quorvel_module target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/tests/|/testsupport/|/benchmarks/|/fuzz/")
  quorvel_qt_library(${target} SOURCES ${sources} LIBS ${ARG_LIBS})
endfunction()

# quorvel_benchmark(<name> SOURCES ... [LIBS ...])
# A Google Benchmark program; not part of the default build nor of ctest
# (build it with: cmake --build <dir> --target <name>).
find_package(benchmark QUIET)
function(quorvel_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# quorvel_fuzz(<name> SOURCES ... [LIBS ...])
# A libFuzzer target (only with QUORVEL_FUZZ), built by the "fuzzers" target. Its seed corpus
# is the folder corpus/<name> beside the calling CMakeLists.txt; scripts/fuzz runs it.
function(quorvel_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
  # name and seed folder, one line each, for scripts/fuzz
  set_property(GLOBAL APPEND PROPERTY QUORVEL_FUZZ_TARGETS "${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
endfunction()
