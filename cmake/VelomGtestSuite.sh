#!/bin/sh
# Runs one gtest suite for ctest: <program> --gtest_filter=<suite>.* (VelomGtestSuites.cmake
# registers it). The program's output is passed on as it comes, so that a suite which hangs and
# is killed at ctest's timeout still shows how far it got, and kept in a temporary file. Ends
# with the program's status, or with 77 (ctest's "skipped") when the program passed without
# running a test to its end: every test skipped.
kept=$(mktemp "${TMPDIR:-/tmp}/velom-suite.XXXXXX") || exit 2
trap 'rm -f "$kept" "$kept.status"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
{
  "$@" 2>&1
  echo "$?" >"$kept.status"
} | tee "$kept"
status=$(cat "$kept.status" 2>/dev/null)
[ -n "$status" ] || status=1
if [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \] 0 tests\.$' "$kept"; then
  exit 77
fi
exit "$status"
