#!/usr/bin/env bash
# tools/test builds and tests every preset whatever another's outcome, then
# names each one that failed (with its failed tests) and ends with 1; with
# none failed it ends with 0. Run on a copy of tools/test with cmake, ctest,
# dpkg-query and npm standing in, so nothing is installed or built.
#
#   test_presets_test.sh SOURCE_DIR
set -euo pipefail
source=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$tmp/tree/tools" "$tmp/tree/tests/web" "$tmp/bin"
cp "$source/tools/test" "$source/tools/need-packages" "$tmp/tree/tools/"
# Every package is installed; npm does nothing.
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/npm"
# cmake and ctest note each call in calls.log and fail where FAIL says:
# "configure:NAME", "build:NAME" or "test:NAME".
cat >"$tmp/bin/cmake" <<'FAKE'
#!/bin/bash
preset=""
for a in "$@"; do case $a in --preset=*) preset=${a#--preset=} ;; esac; done
[ "$1" = --preset ] && { preset=$2; step=configure; }
[ "$1" = --build ] && { preset=$3; step=build; }
echo "$step $preset" >>"$CALLS"
[[ " $FAIL " != *" $step:$preset "* ]]
FAKE
cat >"$tmp/bin/ctest" <<'FAKE'
#!/bin/bash
preset=$2
echo "test $preset" >>"$CALLS"
if [[ " $FAIL " == *" test:$preset "* ]]; then
  mkdir -p "build/$preset/Testing/Temporary"
  printf '12:Pty.Keys\n40:Web.Access\n' >"build/$preset/Testing/Temporary/LastTestsFailed.log"
  exit 8
fi
FAKE
chmod +x "$tmp/bin"/*

# run FAIL EXPECTED-STATUS: tools/test with those failures.
run() {
  rm -rf "$tmp/tree/build" "$tmp/calls.log" && touch "$tmp/calls.log"
  status=0
  (cd "$tmp/tree" && PATH="$tmp/bin:$PATH" CALLS="$tmp/calls.log" FAIL="$1" bash tools/test >"$tmp/out" 2>&1) || status=$?
  [ "$status" -eq "$2" ] || fail "FAIL='$1': tools/test ended with $status, not $2: $(cat "$tmp/out")"
}
steps() { paste -sd' ' "$tmp/calls.log"; }

run "" 0
[ "$(steps)" = "configure debug build debug test debug configure sanitize build sanitize test sanitize configure release build release test release configure clang build clang test clang" ] ||
  fail "all passing, the steps were: $(steps)"

run "test:debug build:sanitize configure:release" 1
[ "$(steps)" = "configure debug build debug test debug configure sanitize build sanitize configure release configure clang build clang test clang" ] ||
  fail "with failures, the steps were: $(steps)"
summary=$(sed -n '/presets failed:$/,$p' "$tmp/out")
expected="tools/test: 3 of 4 presets failed:
  debug: tests failed: Pty.Keys Web.Access
  sanitize: building failed
  release: configuring failed"
[ "$summary" = "$expected" ] || fail "the summary reads: $summary"

run "test:clang" 1
grep -qx '  clang: tests failed: Pty.Keys Web.Access' "$tmp/out" || fail "the last preset's failure is not named: $(cat "$tmp/out")"
echo "tools/test runs every preset and names each that failed"
