# Fuzz targets: one libFuzzer entry point (LLVMFuzzerTestOneInput) per parser.
#
# velom_add_fuzz_target(<target> SOURCES ... [LIBS ...] [DEPENDS ...])
#   Called from a library's tests/CMakeLists.txt (or the library's own, with the tests folder
#   next to it). The inputs live beside the target's source:
#     tests/fuzz/seeds/<target>/        small committed seed corpus
#     tests/fuzz/dicts/<target>.dict    the format's keywords (libFuzzer dictionary)
#     tests/fuzz/regressions/<target>/  minimised findings, kept fixed for ever
#   Normal builds (VELOM_BUILD_TESTS): a program fuzz_replay_<target> runs the same entry point
#   over every seed and regression, as the ctest fuzz_replay.<target> (label fuzz).
#   Fuzz builds (VELOM_FUZZ, clang): a libFuzzer program build/.../fuzz/fuzz_<target>, listed in
#   fuzz/targets.txt for scripts/fuzz.
set(VELOM_FUZZ_REPLAY_MAIN "${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/ReplayMain.cpp")
set(VELOM_FUZZ_LIST "${CMAKE_BINARY_DIR}/fuzz/targets.txt")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
file(WRITE "${VELOM_FUZZ_LIST}" "")

function(velom_add_fuzz_target target)
  cmake_parse_arguments(ARG "" "FUZZ_DIR" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT ARG_FUZZ_DIR)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz")
      set(ARG_FUZZ_DIR "${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz")
    else()
      set(ARG_FUZZ_DIR "${CMAKE_CURRENT_SOURCE_DIR}/fuzz")
    endif()
  endif()
  set(seeds "${ARG_FUZZ_DIR}/seeds/${target}")
  set(regressions "${ARG_FUZZ_DIR}/regressions/${target}")
  set(dict "${ARG_FUZZ_DIR}/dicts/${target}.dict")
  if(NOT EXISTS "${seeds}")
    message(FATAL_ERROR "fuzz target ${target}: no seed corpus at ${seeds}")
  endif()
  set(defs
    VELOM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELOM_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELOM_EXTERNALS_DIR="${VELOM_EXTERNALS_DIR}"
    VELOM_TESTDATA_DIR="${VELOM_TESTDATA_DIR}")
  if(VELOM_FUZZ)
    set(exe fuzz_${target})
    add_executable(${exe} ${ARG_SOURCES})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzz")
    file(APPEND "${VELOM_FUZZ_LIST}" "${target}\t${PROJECT_BINARY_DIR}/fuzz/${exe}\t${seeds}\t${regressions}\t${dict}\n")
  elseif(VELOM_BUILD_TESTS)
    set(exe fuzz_replay_${target})
    # The replay driver is compiled once for every replay program.
    if(NOT TARGET velom_fuzz_replay_main)
      add_library(velom_fuzz_replay_main STATIC "${VELOM_FUZZ_REPLAY_MAIN}")
      velom_test_code(velom_fuzz_replay_main)
    endif()
    add_executable(${exe} ${ARG_SOURCES})
    target_link_libraries(${exe} PRIVATE velom_fuzz_replay_main)
    velom_test_code(${exe})
    add_test(NAME fuzz_replay.${target} COMMAND ${exe} "${seeds}" "${regressions}")
    set_tests_properties(fuzz_replay.${target} PROPERTIES LABELS fuzz TIMEOUT 600
      ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
  else()
    return()
  endif()
  set_target_properties(${exe} PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(${exe} PRIVATE ${defs})
  target_include_directories(${exe} PRIVATE "${PROJECT_SOURCE_DIR}/tests/fuzz")
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS})
  if(ARG_DEPENDS)
    add_dependencies(${exe} ${ARG_DEPENDS})
  endif()
endfunction()
