#!/usr/bin/env bash
# Makes the .deb with cpack from the release build, into a directory of its
# own, checks its control fields (a Depends that names the package of every
# shared library the program links, the descriptions, the section, the
# contact), its files, and what lintian says of it: no error, no warning.
# As root it then installs the package with dpkg, runs the installed program
# (--version, a whole headless application) and removes it again, all in a
# throwaway copy of this machine's system: in a private mount namespace,
# /usr, /etc and /var are overlays whose changes land in the test's own
# directory, so dpkg, its triggers and the program see a real system while
# the machine's own never changes. Not as root, the install is skipped
# unless CI is set: there it must run.
#
#   debian_package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 143' TERM INT HUP
fail() { echo "FAIL: $*" >&2; exit 1; }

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

# Every library the program and its window module need, as the package of
# the file the dynamic linker would load, must be in Depends.
depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends"
tr ',|' '\n\n' <<<"$depends" | sed -E 's/\(.*//; s/ //g' >"$tmp/depends"
dpkg-deb -x "$deb" "$tmp/contents"
elves=("$tmp/contents/usr/bin/vorna-apply")
window=0
grep -qx 'VORNA_WINDOW:BOOL=ON' "$build/CMakeCache.txt" && window=1
if [ $window -eq 1 ]; then
  module=usr/$(sed -n 's/^VORNA_WINDOW_MODULE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")/vorna-apply-window.so
  [ -f "$tmp/contents/$module" ] || fail "the package does not hold the window's module, $module"
  elves+=("$tmp/contents/$module")
fi
objdump -p "${elves[@]}" | awk '$1 == "NEEDED" { print $2 }' | sort -u >"$tmp/needed"
[ $window -eq 0 ] || grep -q '^libSDL2' "$tmp/needed" || fail "the window module needs no SDL2?"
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
for file in ./usr/bin/vorna-apply ./usr/share/man/man1/vorna-apply.1.gz ./usr/share/applications/vorna-apply.desktop \
            ./usr/share/icons/hicolor/48x48/apps/vorna-apply.png ./usr/share/doc/vorna-apply/copyright \
            ./usr/share/doc/vorna-apply/changelog.gz; do
  grep -qxF "$file" "$tmp/listing" || fail "the package does not hold $file"
done

# One contact everywhere: the Maintainer signs the changelog and is the
# copyright file's Upstream-Contact.
maintainer=$(field Maintainer)
zcat "$tmp/contents/usr/share/doc/vorna-apply/changelog.gz" >"$tmp/changelog"
head -n1 "$tmp/changelog" | grep -qF "vorna-apply ($version) " || fail "the changelog is not of $version: $(head -n1 "$tmp/changelog")"
grep -qF -- " -- $maintainer  " "$tmp/changelog" || fail "the changelog is not signed by $maintainer"
grep -qxF -- "Upstream-Contact: $maintainer" "$tmp/contents/usr/share/doc/vorna-apply/copyright" ||
  fail "the copyright file's Upstream-Contact is not $maintainer"

# Debian's own check of the package: information tags are let through.
# (It leaves a cache file in its temporary directory: the test's own.)
TMPDIR=$tmp lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$tmp/lintian" 2>&1 ||
  { grep -v 'running with root privileges' "$tmp/lintian" >&2; fail "lintian finds errors or warnings"; }

if [ "$(id -u)" -ne 0 ]; then
  [ -n "${CI:-}" ] && fail "installing the package needs root, and CI must install it"
  echo "package checked; not root, so it is not installed (set CI to make that a failure)"
  exit 77
fi

# What the machine's package database holds before: it must hold the same
# after.
dpkg_state() {
  sha256sum /var/lib/dpkg/status
  ls /var/lib/dpkg/info
  stat -c '%n %s %Y' /usr/bin/vorna-apply 2>/dev/null || echo "no /usr/bin/vorna-apply"
}
dpkg_state >"$tmp/dpkg-before"
# The machine's own dpkg log: only another dpkg on the machine writes there.
machine_log=/var/log/dpkg.log
log_before=$(stat -c %s "$machine_log" 2>/dev/null || echo 0)

# The install, the run and the removal, in the namespace (the overlays go
# when it ends). The upper layers live on a tmpfs in the test's own
# directory, as an overlay's upper layer cannot be on every file system.
mkdir "$tmp/layers" "$tmp/run"
cat >"$tmp/inside.sh" <<'INSIDE'
set -euo pipefail
deb=$1 version=$2 tmp=$3 window=$4
layers=$tmp/layers run=$tmp/run
fail() { echo "FAIL: $*" >&2; exit 1; }
mount -t tmpfs -o mode=0700 vorna-package-test "$layers"
for dir in usr etc var; do
  mkdir "$layers/$dir" "$layers/$dir.work"
  mount -t overlay vorna-package-test -o "lowerdir=/$dir,upperdir=$layers/$dir,workdir=$layers/$dir.work" "/$dir"
done
export PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive
dpkg -i "$deb" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "dpkg -i failed"; }
[ "$(dpkg-query -W -f='${Status}' vorna-apply)" = "install ok installed" ] || fail "dpkg did not install it"
[ -f "$layers/usr/bin/vorna-apply" ] || fail "the program did not land in the overlay"
grep -q ' install vorna-apply' "$layers/var/log/dpkg.log" || fail "dpkg did not log the install in the overlay"
grep -q '^Package: vorna-apply$' "$layers/var/lib/dpkg/status" || fail "dpkg did not record the install in the overlay"

# The packaged program, not one that an install by hand put earlier on PATH.
[ "$(command -v vorna-apply)" = /usr/bin/vorna-apply ] || fail "vorna-apply is not /usr/bin/vorna-apply on PATH"
got=$(vorna-apply --version)
[ "$got" = "Vorna Apply Generator v$version" ] || fail "the installed --version says '$got'"
[ -n "$(man -w vorna-apply)" ] || fail "man does not find the installed page"
MANPAGER=cat MANWIDTH=80 man vorna-apply 2>&1 | grep -q '^EXIT STATUS' || fail "man does not show the installed page"
# It finds and loads its window module, which then finds no display.
if [ "$window" -eq 1 ]; then
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER vorna-apply --window 2>"$run/err" || status=$?
  [ $status -eq 1 ] && grep -qx 'vorna-apply: cannot open a window: there is no display (DISPLAY is not set): without --window it runs in this terminal' "$run/err" ||
    fail "the installed --window ended with $status: $(cat "$run/err")"
  rm "$run/err"
fi

# A whole application as a coder, from a directory of its own.
(cd "$run" &&
  printf '%s' '<Down><Enter>Zed<Enter>19<Enter>Oslo<Enter>zed@example.org<Enter>none<Enter>none<Enter>' \
              '3 years<Enter>C and asm<Enter><Esc>' | vorna-apply --headless) ||
  fail "the installed program's headless run ended with $?"
[ -f "$run/VORNA.APP" ] || fail "the headless run saved no VORNA.APP"
[ "$(wc -l <"$run/VORNA.APP")" -eq 19 ] || fail "VORNA.APP has $(wc -l <"$run/VORNA.APP") lines, not 19"
grep -q 'You code in...  : C and asm' "$run/VORNA.APP" || fail "VORNA.APP lacks the last answer"

dpkg -r vorna-apply >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log"; fail "dpkg -r failed"; }
# (In the upper layer: what the machine itself holds shows through below.)
[ ! -f "$layers/usr/bin/vorna-apply" ] || fail "/usr/bin/vorna-apply is still there after dpkg -r"
[ "$(dpkg-query -W -f='${Status}' vorna-apply 2>/dev/null || true)" != "install ok installed" ] ||
  fail "still installed after dpkg -r"
INSIDE
# The namespace's mounts must not reach the machine's: unshare makes them
# private. Chrooted, where / is no mount point and cannot be made private,
# the chroot's own mount namespace must already propagate nowhere.
propagation=private
if ! unshare --mount --propagation private true 2>/dev/null; then
  grep -q ' shared:' /proc/self/mountinfo && fail "unshare cannot make the mounts private, and some are shared"
  propagation=unchanged
fi
unshare --mount --propagation "$propagation" bash "$tmp/inside.sh" "$deb" "$version" "$tmp" "$window" ||
  fail "the install in a throwaway system failed (above)"

dpkg_state >"$tmp/dpkg-after"
if ! diff "$tmp/dpkg-before" "$tmp/dpkg-after" >&2; then
  # This test's dpkg logged into the overlay (checked above): a machine log
  # that grew meanwhile is another dpkg's, whose changes are not this test's.
  [ "$(stat -c %s "$machine_log" 2>/dev/null || echo 0)" != "$log_before" ] ||
    fail "the machine's package database or /usr/bin changed"
  echo "another dpkg ran on this machine during the test; the changes above are its own"
fi
echo "package $(basename "$deb") built, checked (lintian clean), installed, run and removed in a throwaway system;" \
     "Depends: $depends"
