# Run after a test program links (cmake -P, from velom_add_gtest): lists the program's tests and
# writes the ctest file that registers one ctest test per gtest suite, named after the suite
# ("Suite", "Prefix/Suite"), which runs the suite's tests in one process. A sanitized process
# pays about half a second at start and exit, so one process per suite rather than per test
# halves the time of the test run. The file also sets <name>_TESTS, the list of the names.
#
#   -D program=<test program> -D name=<target> -D out=<ctest file> -D workdir=<folder>
#   -D labels=<label list, "," for ";"> -D timeout=<seconds> -D runner=<VelomGtestSuite.sh>
cmake_minimum_required(VERSION 3.25)

foreach(var program name out workdir labels timeout runner)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "VelomGtestSuites.cmake: -D ${var}=... is missing")
  endif()
endforeach()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=allocator_may_return_null=1 "${program}" --gtest_list_tests
  WORKING_DIRECTORY "${workdir}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${program} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()

# Lines of the listing: "Suite." (a typed suite adds "  # TypeParam = ..."), then its tests
# indented by two blanks (a value-parameterised one adds "  # GetParam() = ...").
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  [^ #]" AND suite AND NOT suite IN_LIST suites)
    list(APPEND suites "${suite}")
  endif()
endforeach()

string(REPLACE "," ";" labels "${labels}")
set(content "# Written by VelomGtestSuites.cmake from ${program} --gtest_list_tests.\n")
foreach(suite IN LISTS suites)
  string(APPEND content
    "add_test([==[${suite}]==] sh [==[${runner}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==] "
    "LABELS [==[${labels}]==] TIMEOUT ${timeout} SKIP_RETURN_CODE 77 "
    "ENVIRONMENT [==[ASAN_OPTIONS=allocator_may_return_null=1]==])\n")
endforeach()
string(APPEND content "set([==[${name}_TESTS]==] [==[${suites}]==])\n")
file(WRITE "${out}" "${content}")
