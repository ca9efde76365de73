#!/bin/sh
# Runs one gtest suite for ctest: <program> --gtest_filter=<suite>.* (VelomGtestSuites.cmake
# registers it). Prints the program's output and ends with its status, or with 77 (ctest's
# "skipped") when the program passed without running a test to its end: every test skipped.
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -eq 0 ] && printf '%s\n' "$output" | grep -q '^\[  PASSED  \] 0 tests\.$'; then
  exit 77
fi
exit "$status"
