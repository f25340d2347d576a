#!/usr/bin/env bash
# The manual page renders without a single warning from man and groff, is of
# the version the program prints, and the options agree everywhere: every
# option of the program's getopt tables is in --help, and
# every option --help lists is in the manual page's OPTIONS (and nothing more
# is there) and in the options of docs/reference.md.
#
#   manual_page_test.sh PROGRAM MANUAL_PAGE SOURCE_DIR
set -euo pipefail
program=$1 page=$2 source=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; status=1; }
status=0

export LC_ALL=C.UTF-8 MANPAGER=cat PAGER=cat
for width in 80 120; do
  MANWIDTH=$width man --warnings --no-hyphenation --no-justification -l "$page" >"$tmp/page.$width" 2>"$tmp/warnings" ||
    fail "man could not render the page at $width columns"
  [ -s "$tmp/warnings" ] && fail "man warns at $width columns: $(cat "$tmp/warnings")"
done
rendered=$tmp/page.120
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS 'KEY SCRIPTS' FILES 'EXIT STATUS' EXAMPLES; do
  grep -qx "$section" "$rendered" || fail "the page has no $section section"
done

# The page's version is the one the program prints (both from CMake).
version=$("$program" --version | sed -n 's/^Vorna Apply Generator v//p')
[ -n "$version" ] || fail "--version printed no version"
tail -n1 "$rendered" | grep -q "^vorna-apply $version " || fail "the page's footer is not of version $version: $(tail -n1 "$rendered")"

# An option of --help is a word starting with "-" in the first column of a
# line that starts with spaces ("  -h, --help   show this help").
"$program" --help >"$tmp/help" || fail "--help did not end with status 0"
sed -nE 's/^ +(-[^ ].*)$/\1/p' "$tmp/help" | sed -E 's/  .*//' | grep -oE -- '--?[a-z][a-z0-9-]*' | sort -u >"$tmp/help-options"
[ -s "$tmp/help-options" ] || fail "found no options in --help"

# The options as the source's getopt tables spell them: the long options'
# names and the letters of the short ones.
{
  grep -oE -- '\{"[a-z][a-z0-9-]*", (no|required|optional)_argument' "$source/src/main.cpp" | sed -E 's/^\{"([^"]*)".*/--\1/'
  sed -nE 's/.*kShortOptions = "([^"]*)";.*/\1/p' "$source/src/main.cpp" | tr -d ':' | grep -o . | sed 's/^/-/'
} | sort -u >"$tmp/source-options"
[ "$(wc -l <"$tmp/source-options")" -ge 3 ] || fail "found no option tables in src/main.cpp"
missing=$(comm -23 "$tmp/source-options" "$tmp/help-options")
[ -z "$missing" ] || fail "--help does not list: $missing"

# The tag lines of OPTIONS: indented seven spaces, the option first.
sed -n '/^OPTIONS$/,/^[A-Z]/p' "$rendered" | sed -nE 's/^       (-[^ ].*)$/\1/p' |
  grep -oE -- '(^|, )--?[a-z][a-z0-9-]*' | sed 's/^, //' | sort -u >"$tmp/page-options"
missing=$(comm -23 "$tmp/help-options" "$tmp/page-options")
[ -z "$missing" ] || fail "the manual page's OPTIONS do not describe: $missing"
extra=$(comm -13 "$tmp/help-options" "$tmp/page-options")
[ -z "$extra" ] || fail "the manual page's OPTIONS describe what --help does not list: $extra"

# The options' table of the reference beside the README.
reference=$source/docs/reference.md
sed -n '/^## Options$/,/^## /p' "$reference" | grep '^| `' >"$tmp/reference-options"
[ -s "$tmp/reference-options" ] || fail "docs/reference.md has no table of options"
while read -r option; do
  grep -qE -- "(^|[^a-z-])$option([^a-z0-9-]|$)" "$tmp/reference-options" || fail "docs/reference.md's options do not list $option"
done <"$tmp/help-options"

[ $status -eq 0 ] && echo "the manual page renders cleanly and names every option: $(tr '\n' ' ' <"$tmp/help-options")"
exit $status
