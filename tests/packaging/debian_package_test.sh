#!/usr/bin/env bash
# Makes the .deb with cpack from the release build, into a directory of its
# own, and checks its control fields: a Depends that names the package of
# every shared library the program links, the descriptions, the section. As
# root it then installs the package with dpkg, runs the installed program
# (--version, a whole headless application) and removes it again.
#
# Installing touches the whole system, so it happens only as root, one test
# run at a time (a lock), and never over a vorna-apply that was installed
# before. Not as root, the install is skipped unless CI is set: there it
# must run.
#
#   debian_package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
tmp=$(mktemp -d)
installed=
# Marks an install of this test's own, so that a run cut off before it could
# remove the package lets the next run take it over.
marker=/run/lock/vorna-apply-package-test.installed
cleanup() {
  if [ -n "$installed" ]; then
    if dpkg_retry -r vorna-apply >/dev/null; then rm -f "$marker"; else echo "could not remove vorna-apply" >&2; fi
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
fail() { echo "FAIL: $*" >&2; exit 1; }

# dpkg refuses at once while another dpkg or apt holds its lock.
dpkg_retry() {
  local tries=0
  until dpkg "$@" 2>"$tmp/dpkg.err"; do
    if grep -q 'lock' "$tmp/dpkg.err" && [ $tries -lt 150 ]; then
      tries=$((tries + 1)); sleep 2; continue
    fi
    cat "$tmp/dpkg.err" >&2
    return 1
  done
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack could not make the package"; }
debs=("$tmp"/package/vorna-apply_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single vorna-apply_*.deb: $(ls "$tmp/package")"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "vorna-apply_${version}_${arch}.deb" ] || fail "the package is named $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vorna-apply ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Section)" ] || fail "no Section"
[[ "$(field Maintainer)" == *'<'*'@'*'>' ]] || fail "Maintainer is not a name and an address: $(field Maintainer)"
description=$(field Description)
summary=$(head -n1 <<<"$description")
[ -n "$summary" ] && [ ${#summary} -le 80 ] || fail "the short description is empty or too long: '$summary'"
[ "$(wc -l <<<"$description")" -ge 4 ] || fail "no long description: $description"

# Every library the program needs, as the package of the file the dynamic
# linker would load, must be in Depends.
depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends"
tr ',|' '\n\n' <<<"$depends" | sed -E 's/\(.*//; s/ //g' >"$tmp/depends"
dpkg-deb -x "$deb" "$tmp/contents"
objdump -p "$tmp/contents/usr/bin/vorna-apply" | awk '$1 == "NEEDED" { print $2 }' >"$tmp/needed"
[ -s "$tmp/needed" ] || fail "the packaged program needs no shared library at all?"
ldconfig -p >"$tmp/libraries"
while read -r soname; do
  # (awk reads to the end: a reader that stops early would make the
  # writer's SIGPIPE fail the pipe.)
  path=$(awk -v s="$soname" '$1 == s { if (any == "") any = $NF; if (/x86-64|AArch64|64bit/ && native == "") native = $NF }
                              END { print native != "" ? native : any }' "$tmp/libraries")
  [ -n "$path" ] || fail "the dynamic linker does not know $soname"
  owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path")
  owner=${owner%%:*}
  grep -qxF -- "$owner" "$tmp/depends" || fail "$soname comes from $owner, which Depends ($depends) does not name"
done <"$tmp/needed"

dpkg-deb -c "$deb" | awk '{ print $NF }' >"$tmp/listing"
for file in ./usr/bin/vorna-apply ./usr/share/man/man1/vorna-apply.1 ./usr/share/applications/vorna-apply.desktop \
            ./usr/share/icons/hicolor/48x48/apps/vorna-apply.png ./usr/share/doc/vorna-apply/copyright; do
  grep -qxF "$file" "$tmp/listing" || fail "the package does not hold $file"
done

if [ "$(id -u)" -ne 0 ]; then
  [ -n "${CI:-}" ] && fail "installing the package needs root, and CI must install it"
  echo "package checked; not root, so it is not installed (set CI to make that a failure)"
  exit 77
fi

exec 9>/run/lock/vorna-apply-package-test.lock
flock 9
before=$(dpkg-query -W -f='${Status}' vorna-apply 2>/dev/null || true)
if [ -n "$before" ] && [[ "$before" != *not-installed ]] && [ ! -e "$marker" ]; then
  [ -n "${CI:-}" ] && fail "vorna-apply is already installed on this machine"
  echo "package checked; vorna-apply is already installed here, so the test leaves it alone"
  exit 77
fi
installed=yes
touch "$marker"
dpkg_retry -i "$deb" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "dpkg -i failed"; }
[ "$(dpkg-query -W -f='${Status}' vorna-apply)" = "install ok installed" ] || fail "dpkg did not install it"

# The packaged program, not one that an install by hand put earlier on PATH.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
[ "$(command -v vorna-apply)" = /usr/bin/vorna-apply ] || fail "vorna-apply is not /usr/bin/vorna-apply on PATH"
got=$(vorna-apply --version)
[ "$got" = "Vorna Apply Generator v$version" ] || fail "the installed --version says '$got'"
[ -n "$(man -w vorna-apply)" ] || fail "man does not find the installed page"

# A whole application as a coder, from a directory of its own.
mkdir "$tmp/run"
(cd "$tmp/run" &&
  printf '%s' '<Down><Enter>Zed<Enter>19<Enter>Oslo<Enter>zed@example.org<Enter>none<Enter>none<Enter>' \
              '3 years<Enter>C and asm<Enter><Esc>' | vorna-apply --headless) ||
  fail "the installed program's headless run ended with $?"
[ -f "$tmp/run/VORNA.APP" ] || fail "the headless run saved no VORNA.APP"
[ "$(wc -l <"$tmp/run/VORNA.APP")" -eq 19 ] || fail "VORNA.APP has $(wc -l <"$tmp/run/VORNA.APP") lines, not 19"
grep -q 'You code in...  : C and asm' "$tmp/run/VORNA.APP" || fail "VORNA.APP lacks the last answer"

dpkg_retry -r vorna-apply >"$tmp/remove.log" || { cat "$tmp/remove.log"; fail "dpkg -r failed"; }
installed=
rm -f "$marker"
[ ! -e /usr/bin/vorna-apply ] || fail "/usr/bin/vorna-apply is still there after dpkg -r"
after=$(dpkg-query -W -f='${Status}' vorna-apply 2>/dev/null || true)
[ "$after" != "install ok installed" ] || fail "still installed after dpkg -r"
echo "package $(basename "$deb") built, checked, installed, run and removed; Depends: $depends"
