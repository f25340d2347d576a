#!/usr/bin/env bash
# tools/run with nothing to build says nothing of building: `tools/run
# --version` prints the version alone, on standard output, and standard
# error stays empty. Run on the build tree tools/run uses (build/release),
# once it is up to date.
#
#   run_quiet_test.sh SOURCE_DIR VERSION
set -euo pipefail
source=$1 version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
dry=$(cmake --build "$source/build/release" --target vorna-apply -- -n 2>&1)
# A CONFIGURE_DEPENDS glob has every build, even one with nothing to do,
# check its directories and say so.
[[ "$dry" != *"Re-checking globbed directories"* ]] || fail "every build re-checks globbed directories: $dry"
if [ "$dry" != "ninja: no work to do." ]; then
  # A tree whose sources changed since it was built: building it here
  # would change what other tests use.
  [ -n "${CI:-}" ] && fail "build/release is not up to date"
  echo "build/release is not up to date: skipped"
  exit 77
fi
status=0
(cd "$tmp" && VORNA_NO_INSTALL=1 bash "$source/tools/run" --version >"$tmp/out" 2>"$tmp/err") || status=$?
[ "$status" -eq 0 ] || fail "tools/run --version ended with $status: $(cat "$tmp/err")"
[ "$(cat "$tmp/out")" = "Vorna Apply Generator v$version" ] || fail "tools/run --version printed: $(cat "$tmp/out")"
[ ! -s "$tmp/err" ] || fail "tools/run --version said on standard error: $(cat "$tmp/err")"
echo "tools/run with nothing to build prints only the version"
