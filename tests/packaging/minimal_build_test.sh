#!/usr/bin/env bash
# The program builds as a packager or a server builds it: without the tests,
# without any package that only the tests use, and with hosts left out. Each
# build happens in the test's own directory, where CMake is shown only the
# pkg-config files and packages such a machine would have; a host left out
# says so in --help and refuses to run with one line and status 2.
#
#   minimal_build_test.sh SOURCE_DIR CXX_COMPILER
set -euo pipefail
source=$1 compiler=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))

# Packages found through CMake's own modules are hidden from it this way;
# those found through pkg-config by a pkg-config directory of our own.
hidden=()
for package in GTest GMock SDL2 X11; do hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON"); done
mkdir "$tmp/pkgconfig-none" "$tmp/pkgconfig-tinfo"
ln -s "$(pkg-config --variable pcfiledir tinfo)/tinfo.pc" "$tmp/pkgconfig-tinfo/"

# build NAME PKG_CONFIG_DIR TARGET CMAKE-OPTIONS...
build() {
  local name=$1 pc=$2 target=$3; shift 3
  PKG_CONFIG_LIBDIR=$pc PKG_CONFIG_PATH= cmake -S "$source" -B "$tmp/$name" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
    -DVORNA_WERROR=ON -DBUILD_TESTING=OFF "${hidden[@]}" "$@" >"$tmp/$name.log" 2>&1 ||
    { cat "$tmp/$name.log"; fail "$name: configuring failed"; }
  cmake --build "$tmp/$name" --target "$target" -j "$jobs" >>"$tmp/$name.log" 2>&1 ||
    { cat "$tmp/$name.log"; fail "$name: building $target failed"; }
}

# runs NAME EXPECTED-STATUS EXPECTED-STDERR ARGS...: the program of build NAME.
runs() {
  local name=$1 status=$2 err=$3; shift 3
  local got=0
  (cd "$tmp" && "$tmp/$name/vorna-apply" "$@" </dev/null >"$tmp/out" 2>"$tmp/err") || got=$?
  [ "$got" -eq "$status" ] || fail "$name: vorna-apply $* ended with $got, not $status: $(cat "$tmp/err")"
  [ "$(cat "$tmp/err")" = "$err" ] || fail "$name: vorna-apply $* said '$(cat "$tmp/err")', not '$err'"
}

links() { objdump -p "$tmp/$1/vorna-apply" | awk '$1 == "NEEDED" { print $2 }'; }

# A server's build: terminal and headless hosts, no SDL2, the whole default
# target (program, icons, manual page) as a package is made of.
build server "$tmp/pkgconfig-tinfo" all -DVORNA_WINDOW=OFF
runs server 0 "" --help
grep -qx 'Note: this build has no window (--window): it was made without SDL2.' "$tmp/out" ||
  fail "server: --help does not say the window is left out: $(cat "$tmp/out")"
grep -q 'terminal host' "$tmp/out" && fail "server: --help says the terminal is left out"
runs server 2 "vorna-apply: this build has no window (--window): it was made without SDL2 (try 'vorna-apply --help')" \
  --window
ranout="vorna-apply: the key script ended while the menu waited for a key: add <Esc> to finish"
runs server 255 "$ranout" --headless --keys "$source/docs/menu.keys" --screenshot menu.png
[ -s "$tmp/menu.png" ] || fail "server: the headless run wrote no menu.png"
links server | grep -q '^libSDL2' && fail "server: the program links SDL2"
links server | grep -q '^libtinfo' || fail "server: the program does not link libtinfo"
[ -f "$tmp/server/packaging/vorna-apply.1.gz" ] || fail "server: no manual page was made"

# Neither the terminal nor the window: only headless runs.
build headless "$tmp/pkgconfig-none" vorna-apply -DVORNA_WINDOW=OFF -DVORNA_TERMINAL=OFF
runs headless 2 "vorna-apply: this build has no terminal host: it was made without libtinfo (try 'vorna-apply --help')"
runs headless 0 "" --help
grep -qx 'Note: this build has no terminal host: it was made without libtinfo.' "$tmp/out" ||
  fail "headless: --help does not say the terminal is left out"
runs headless 255 "$ranout" --headless --keys "$source/docs/menu.keys"
links headless | grep -qE '^lib(SDL2|tinfo)' && fail "headless: the program links $(links headless | grep -E '^lib(SDL2|tinfo)')"
echo "built without the tests' packages: with the terminal and headless hosts (links $(links server | tr '\n' ' ')), and headless alone"
