# Helpers shared by every folder of the project.
#
# velom_add_library(<name> [HEADER_ROOT <dir>] SOURCES ...)
#   Static library installed as velom::<name>. Headers under HEADER_ROOT (default: src/)
#   are installed below include/<name>/ keeping their module folders, so code writes
#   #include "<module>/<Header>.h" both in-tree and installed.
function(velom_add_library name)
  cmake_parse_arguments(ARG "" "HEADER_ROOT" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_HEADER_ROOT)
    set(ARG_HEADER_ROOT "${CMAKE_CURRENT_SOURCE_DIR}/src")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(velom::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${ARG_HEADER_ROOT}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${name}>)
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
  install(TARGETS ${name} EXPORT velomTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY "${ARG_HEADER_ROOT}/" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${name}
    FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
endfunction()

# Test data made by others (MP3 conformance streams, SOFA sets, hostile files), read by the tests
# from VELOM_TESTDATA_DIR: the cache variable when given (-DVELOM_TESTDATA_DIR=...), else the
# environment variable of that name when set as CMake configures, else ../shared/testdata beside
# the source tree. Tests that need it skip where it is absent; the configure run says which.
set(VELOM_TESTDATA_DIR "" CACHE PATH
  "Folder of the shared test data (empty: the environment variable VELOM_TESTDATA_DIR, else ../shared/testdata beside the sources)")
if(NOT VELOM_TESTDATA_DIR)
  if(NOT "$ENV{VELOM_TESTDATA_DIR}" STREQUAL "")
    set(VELOM_TESTDATA_DIR "$ENV{VELOM_TESTDATA_DIR}")
  else()
    set(VELOM_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata")
  endif()
endif()
get_filename_component(VELOM_TESTDATA_DIR "${VELOM_TESTDATA_DIR}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")

# velom_uses_testdata(<what> ...): names tests that read the shared test data, for the configure
# report. velom_add_gtest names its programs itself (a source, or a header it includes from its
# folder or its support/ folder, that names VELOM_TESTDATA_DIR).
function(velom_uses_testdata)
  set_property(GLOBAL APPEND PROPERTY VELOM_TESTDATA_USERS ${ARGN})
endfunction()

function(velom_report_testdata)
  get_property(users GLOBAL PROPERTY VELOM_TESTDATA_USERS)
  if(NOT users)
    return()
  endif()
  list(REMOVE_DUPLICATES users)
  list(JOIN users ", " users)
  if(IS_DIRECTORY "${VELOM_TESTDATA_DIR}")
    message(STATUS "Test data: found at ${VELOM_TESTDATA_DIR}")
  else()
    message(STATUS "Test data: NOT found at ${VELOM_TESTDATA_DIR} (give the folder as "
      "-DVELOM_TESTDATA_DIR=<folder> or in the environment variable VELOM_TESTDATA_DIR); these tests "
      "skip their cases on that data: ${users}")
  endif()
endfunction()
if(VELOM_BUILD_TESTS)
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL velom_report_testdata)
endif()

# velom_reads_testdata(<out> <source>): whether the source, or a header it includes from its own
# folder or that folder's support/, names VELOM_TESTDATA_DIR.
function(velom_reads_testdata out src)
  get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(found OFF)
  if(EXISTS "${path}")
    file(STRINGS "${path}" lines REGEX "VELOM_TESTDATA_DIR|^#include \"")
    get_filename_component(folder "${path}" DIRECTORY)
    foreach(line IN LISTS lines)
      if(line MATCHES "VELOM_TESTDATA_DIR")
        set(found ON)
        break()
      endif()
      if(line MATCHES "^#include \"([^\"]+)\"")
        foreach(candidate "${folder}/${CMAKE_MATCH_1}" "${folder}/support/${CMAKE_MATCH_1}")
          if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
            file(STRINGS "${candidate}" named REGEX "VELOM_TESTDATA_DIR")
            if(named)
              set(found ON)
              break()
            endif()
          endif()
        endforeach()
        if(found)
          break()
        endif()
      endif()
    endforeach()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# velom_test_code(<target>)
#   Code that only tests run (test programs, their support libraries and modules) is compiled
#   unoptimised in a sanitizer tree: the libraries under test keep their -O1. In the
#   AddressSanitizer tree (VELOM_SANITIZE) the test code keeps AddressSanitizer but not the
#   undefined-behaviour checks, which add a third to its compile time there (the libraries, the
#   code under test, keep both, and so does a target that compiles a source from outside a tests
#   folder); and a test program is linked as a fixed-address executable: a position-independent
#   one relocates its sanitizer metadata (hundreds of thousands of pointers) at every start, a
#   third of the start of a sanitized process, and every suite runs in a process of its own.
function(velom_test_code target)
  if(VELOM_SANITIZER_TREE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(VELOM_SANITIZE)
    get_target_property(sources ${target} SOURCES)
    set(only_tests ON)
    foreach(src IN LISTS sources)
      if(src MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${path}")
      if(NOT path MATCHES "(^|/)tests/")
        set(only_tests OFF)
      endif()
    endforeach()
    if(only_tests)
      target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -no-pie)
    endif()
  endif()
endfunction()

# What a test source that starts a thread contains: a thread object, std::async, pthread_create,
# or the toolkit's race runner (libvelomdsp/tests/support/RaceRunner.h).
set(VELOM_THREAD_PATTERN "std::j?thread[^:_a-zA-Z]|std::async|pthread_create|RunRace\\(")

# velom_starts_threads(<out> <source>): whether the source matches VELOM_THREAD_PATTERN, or has
# the source property VELOM_STARTS_THREADS (a test whose threads start in a helper program it runs).
function(velom_starts_threads out src)
  get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(found OFF)
  get_source_file_property(marked "${path}" VELOM_STARTS_THREADS)
  if(marked)
    set(found ON)
  elseif(EXISTS "${path}")
    file(STRINGS "${path}" starts_threads REGEX "${VELOM_THREAD_PATTERN}")
    if(starts_threads)
      set(found ON)
    endif()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# velom_add_gtest_programs(<prefix> LABEL <label> SOURCES ... [LIBS ...] [FILES_PER_PROGRAM n])
#   The test files of one library as a few programs rather than one each (gtest's headers cost a
#   few seconds per file, a link and a test listing per program): the files that start no thread
#   go n at a time (default 8) into <prefix>_tests_1, <prefix>_tests_2, ..., those that do into
#   <prefix>_thread_tests (labelled tsan as well, so the ThreadSanitizer tree builds only them).
#   Each program is compiled as one translation unit (CMake's unity build), so each file keeps its
#   helpers in a namespace named after the file. Programs stay small because every suite runs in a
#   process of its own, and a sanitized process pays at start and exit for the size of its program.
#   The ctest names are the gtest suites' names, the labels those of the program. For each file
#   <stem>.cpp,
#   <prefix>_<stem>_PROGRAM names its program in the caller's scope, for settings of one file
#   (definitions, include folders, libraries).
function(velom_add_gtest_programs prefix)
  if(NOT VELOM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;FILES_PER_PROGRAM" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_FILES_PER_PROGRAM)
    set(ARG_FILES_PER_PROGRAM 8)
  endif()
  set(programs "")
  set(count 0)
  set(index 0)
  set(threaded "")
  foreach(src ${ARG_SOURCES})
    get_filename_component(stem "${src}" NAME_WE)
    velom_starts_threads(starts "${src}")
    if(starts)
      list(APPEND threaded "${src}")
      set(${prefix}_${stem}_PROGRAM ${prefix}_thread_tests PARENT_SCOPE)
    else()
      if(count EQUAL 0)
        math(EXPR index "${index} + 1")
        list(APPEND programs ${prefix}_tests_${index})
        set(files_${index} "")
      endif()
      list(APPEND files_${index} "${src}")
      set(${prefix}_${stem}_PROGRAM ${prefix}_tests_${index} PARENT_SCOPE)
      math(EXPR count "(${count} + 1) % ${ARG_FILES_PER_PROGRAM}")
    endif()
  endforeach()
  set(i 0)
  foreach(name ${programs})
    math(EXPR i "${i} + 1")
    velom_add_gtest(${name} LABEL ${ARG_LABEL} SOURCES ${files_${i}} LIBS ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endforeach()
  if(threaded)
    velom_add_gtest(${prefix}_thread_tests LABEL ${ARG_LABEL} SOURCES ${threaded} LIBS ${ARG_LIBS})
    set_target_properties(${prefix}_thread_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()

# velom_add_gtest(<name> LABEL <label> SOURCES ... [LIBS ...] [WORKING_DIRECTORY dir] [TIMEOUT s])
#   One ctest test per gtest suite, named after the suite (so a suite's name is kept unique in the
#   tree: two programs' suites of one name would run as two tests of one name). A program whose sources start threads (VELOM_THREAD_PATTERN, read when CMake configures) is
#   also labelled tsan, so that the ThreadSanitizer tree runs it; the target tsan_tests builds
#   every program labelled tsan.
function(velom_add_gtest name)
  if(NOT VELOM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;WORKING_DIRECTORY;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(labels ${ARG_LABEL})
  if(NOT "tsan" IN_LIST labels)
    foreach(src ${ARG_SOURCES})
      velom_starts_threads(starts "${src}")
      if(starts)
        list(APPEND labels tsan)
        break()
      endif()
    endforeach()
  endif()
  if("tsan" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY VELOM_TSAN_TESTS ${name})
  endif()
  foreach(src ${ARG_SOURCES})
    velom_reads_testdata(reads "${src}")
    if(reads)
      get_filename_component(file "${src}" NAME)
      velom_uses_testdata("${file} (${name})")
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  velom_test_code(${name})
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    VELOM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELOM_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELOM_EXTERNALS_DIR="${VELOM_EXTERNALS_DIR}"
    VELOM_TESTDATA_DIR="${VELOM_TESTDATA_DIR}")
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  # One ctest test per gtest suite (cmake/VelomGtestSuites.cmake), registered from the
  # program's own listing each time it links.
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  string(REPLACE ";" "," label_text "${labels}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "program=$<TARGET_FILE:${name}>" -D "name=${name}"
      -D "out=${suites_file}" -D "workdir=${ARG_WORKING_DIRECTORY}" -D "labels=${label_text}"
      -D "timeout=${ARG_TIMEOUT}" -D "runner=${PROJECT_SOURCE_DIR}/cmake/VelomGtestSuite.sh"
      -P "${PROJECT_SOURCE_DIR}/cmake/VelomGtestSuites.cmake"
    BYPRODUCTS "${suites_file}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${suites_file}\")\n  include(\"${suites_file}\")\nelse()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# velom_add_benchmark(<name> SOURCES ... [LIBS ...]): built with the release build, never run by ctest.
function(velom_add_benchmark name)
  if(NOT VELOM_BUILD_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    VELOM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELOM_EXTERNALS_DIR="${VELOM_EXTERNALS_DIR}"
    VELOM_TESTDATA_DIR="${VELOM_TESTDATA_DIR}")
endfunction()

# velom_add_external(<class name> SOURCES ... [LIBS ...]): a loadable module named after its
# class ("<class>.so", no "lib" prefix) in the externals folder of the build.
function(velom_add_external classname)
  cmake_parse_arguments(ARG "" "TARGET" "SOURCES;LIBS" ${ARGN})
  if(ARG_TARGET)
    set(target ${ARG_TARGET})
  else()
    string(MAKE_C_IDENTIFIER "ext_${classname}" target)
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME "${classname}"
    LIBRARY_OUTPUT_DIRECTORY "${VELOM_EXTERNALS_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/velom/externals)
endfunction()
