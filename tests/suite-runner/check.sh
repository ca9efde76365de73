#!/bin/sh
# Checks cmake/VelomGtestSuite.sh, which runs every gtest suite for ctest: a suite killed while it
# hangs has shown its "[ RUN ]" line already; a run whose every test skipped ends with 77; a
# failing status passes through.
#   check.sh <VelomGtestSuite.sh>
set -u
runner=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/suite-runner.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

cat >"$work/hangs" <<'PROGRAM'
#!/bin/sh
echo "$$" >"${0%/*}/hangs.pid"
echo "[ RUN      ] Suite.Hangs"
exec sleep 60
PROGRAM
printf '#!/bin/sh\necho "[  PASSED  ] 0 tests."\n' >"$work/skips"
printf '#!/bin/sh\necho "[  PASSED  ] 3 tests."\n' >"$work/passes"
printf '#!/bin/sh\necho "[  FAILED  ] 1 test" >&2\nexit 1\n' >"$work/fails"
chmod +x "$work/hangs" "$work/skips" "$work/passes" "$work/fails"

# The hanging suite: its first line must reach the output while it still runs; then the program
# is killed, as ctest does at its timeout.
sh "$runner" "$work/hangs" >"$work/hangs.out" 2>&1 &
started=$!
seen=no
tries=0
while [ $tries -lt 200 ]; do
  if grep -q '^\[ RUN      \] Suite.Hangs$' "$work/hangs.out"; then
    seen=yes
    break
  fi
  sleep 0.05
  tries=$((tries + 1))
done
[ -s "$work/hangs.pid" ] && kill -KILL "$(cat "$work/hangs.pid")" 2>/dev/null
wait "$started" 2>/dev/null
[ "$seen" = yes ] || fail "a hanging suite showed nothing within 10 s"

check() {
  sh "$runner" "$work/$1" >"$work/$1.out" 2>&1
  got=$?
  [ "$got" -eq "$2" ] || fail "$1 ended with $got, not $2"
  grep -q "$3" "$work/$1.out" || fail "$1 lost its output"
}
check skips 77 '0 tests'
check passes 0 '3 tests'
check fails 1 'FAILED'

if [ "$failures" -ne 0 ]; then
  echo "0 passed, $failures failed"
  exit 1
fi
echo "4 passed, 0 failed"
