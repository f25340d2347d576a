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
)
for s in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${s}x${s}/apps/vorna-apply.png"); done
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
