#!/usr/bin/env bash
# Installs the build into a DESTDIR under /usr, as a package does, and checks
# what lands there: exactly the expected files, a program that runs from
# there, a valid desktop entry whose icon exists, and icons in every size.
#
#   install_test.sh BUILD_DIR VERSION ICON_CHECK
set -euo pipefail
build=$1 version=$2 icon_check=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >"$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }
root=$tmp/root

sizes=(16 32 48 64 128 256)
expected=(
  usr/bin/vorna-apply
  usr/share/applications/vorna-apply.desktop
  usr/share/doc/vorna-apply/copyright
  usr/share/man/man1/vorna-apply.1.gz
  usr/share/doc/vorna-apply/changelog.gz
  usr/share/doc/vorna-apply/reference.md
)
for s in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${s}x${s}/apps/vorna-apply.png"); done
window=0
grep -qx 'VORNA_WINDOW:BOOL=ON' "$build/CMakeCache.txt" && window=1
module_dir=$(sed -n 's/^VORNA_WINDOW_MODULE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
[ $window -eq 1 ] && expected+=("usr/$module_dir/vorna-apply-window.so")
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort) ||
  fail "the installed files are not the expected ones (< expected, > installed)"

[ -x "$root/usr/bin/vorna-apply" ] || fail "usr/bin/vorna-apply is not executable"
got=$("$root/usr/bin/vorna-apply" --version)
[ "$got" = "Vorna Apply Generator v$version" ] || fail "--version of the installed program says '$got'"

# The program runs from anywhere: a headless run in an empty directory
# leaves the menu and ends normally, without a file.
mkdir "$tmp/run"
(cd "$tmp/run" && printf '<Esc>' | "$root/usr/bin/vorna-apply" --headless) || fail "a headless run of the installed program failed with $?"
[ -z "$(ls -A "$tmp/run")" ] || fail "leaving the menu left files behind: $(ls -A "$tmp/run")"

# The menu as the installed program draws it; the script runs out there.
status=0
(cd "$tmp/run" && printf '<@4000>' | "$root/usr/bin/vorna-apply" --headless --screenshot "$tmp/menu.png") || status=$?
[ $status -eq 255 ] || fail "the menu's screenshot run ended with $status"

# The program itself stays light: the window's libraries are the module's
# alone, and it loads fewer than 15 shared libraries in all (with SDL2 it
# loaded over 50).
objdump -p "$root/usr/bin/vorna-apply" | awk '$1 == "NEEDED" { print $2 }' >"$tmp/needed"
! grep -E '^lib(SDL2|X11|GL|wayland|pulse|asound)' "$tmp/needed" || fail "the program links the window's libraries"
loaded=$(ldd "$root/usr/bin/vorna-apply" | wc -l)
[ "$loaded" -lt 15 ] || fail "the program loads $loaded shared libraries: $(ldd "$root/usr/bin/vorna-apply" | tr '\n' ' ')"

# The installed program finds its window module where it is installed,
# beside no copy of a build tree: the module itself then finds no display.
if [ $window -eq 1 ]; then
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$root/usr/bin/vorna-apply" --window 2>"$tmp/err" || status=$?
  [ $status -eq 1 ] && [ "$(cat "$tmp/err")" = "vorna-apply: cannot open a window: there is no display (DISPLAY is not set): without --window it runs in this terminal" ] ||
    fail "--window of the installed program ended with $status: $(cat "$tmp/err")"
  # Without it, the window is refused saying what is missing.
  mkdir -p "$tmp/elsewhere/bin"
  cp "$root/usr/bin/vorna-apply" "$tmp/elsewhere/bin/"
  status=0
  env -u DISPLAY "$tmp/elsewhere/bin/vorna-apply" --window 2>"$tmp/err" || status=$?
  [ $status -eq 1 ] && [ "$(cat "$tmp/err")" = "vorna-apply: cannot open a window: its module is missing (looked for $tmp/elsewhere/$module_dir/vorna-apply-window.so)" ] ||
    fail "--window without its module ended with $status: $(cat "$tmp/err")"
fi

desktop=$root/usr/share/applications/vorna-apply.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
grep -qx 'Exec=vorna-apply --window' "$desktop" || fail "the desktop entry does not open the window"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for s in "${sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${s}x${s}/apps/$icon.png
  [ -f "$png" ] || fail "no ${s}x${s} icon named '$icon' as the desktop entry says"
  # The 128-dot icon is the screen unscaled: it must be cut from it dot for dot.
  menu=(); [ "$s" -eq 128 ] && menu=("$tmp/menu.png")
  "$icon_check" "$png" "$s" "${menu[@]}" || fail "the ${s}x${s} icon is wrong"
done

copyright=$root/usr/share/doc/vorna-apply/copyright
for needle in 'License: MIT' 'License: CC-BY-SA-4.0' 'Px437 IBM VGA8' 'VileR' 'fonts-pc' \
              'https://int10h.org/oldschool-pc-fonts/'; do
  grep -qF -- "$needle" "$copyright" || fail "the copyright file does not say '$needle'"
done
echo "installed files, program, desktop entry, icons and licences all as expected"
