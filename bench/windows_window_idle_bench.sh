#!/usr/bin/env bash
# The Windows window's CPU when nothing moves, beside the Linux window's in
# the same run, on an X server of its own (Xvfb): each waits in the menu
# (nothing blinks there) and then in a form (the cursor blinks), at the same
# size, for IDLE-SECONDS each. The Windows program runs under wine64; its
# figure is its own process's, and wineserver's (which carries its messages)
# is printed beside it. Run it by hand (it needs xvfb, xdotool and wine64):
#   bash bench/windows_window_idle_bench.sh [LINUX-PROGRAM] [WINDOWS-EXE] [IDLE-SECONDS]
set -euo pipefail
linux="$(realpath "${1:-build/release/vorna-apply}")"
exe="$(realpath "${2:-build/windows/vorna-apply.exe}")"
idle_seconds="${3:-10}"
for tool in Xvfb xdotool /usr/lib/wine/wine64; do
  command -v "$tool" >/dev/null || { echo "windows_window_idle_bench: needs $tool" >&2; exit 2; }
done
work="$(mktemp -d)"
xvfb_pid="" pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" HOME="$work"
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
now_ns() { date +%s%N; }
# The CPU of processes $2... over IDLE-SECONDS from now, as one line headed $1.
measure() {
  local what=$1 c0=0 c1=0 t0 t1 pid
  shift
  for pid in "$@"; do c0=$((c0 + $(cpu_ns "$pid"))); done
  t0=$(now_ns)
  sleep "$idle_seconds"
  for pid in "$@"; do c1=$((c1 + $(cpu_ns "$pid"))); done
  t1=$(now_ns)
  awk -v what="$what" -v c="$((c1 - c0))" -v w="$((t1 - t0))" 'BEGIN {printf "%-52s %6.2f%% of a core\n", what, 100 * c / w}'
}
window_of() { xdotool search --sync --onlyvisible --name "Vorna Apply Generator" | head -n1; }

run() {  # run NAME COMMAND...: the menu, then a form, measured
  local name=$1 pid window
  shift
  (cd "$work" && exec "$@" --window --square) >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
  window=$(window_of)
  sleep 6  # past the opening
  [ "$name" = windows ] && pid=$(pgrep -f 'vorna-apply.exe --window' | head -n1)
  server=$(pgrep -f /usr/lib/wine/wineserver | head -n1 || true)
  measure "$name window, waiting in the menu" "$pid"
  [ "$name" = windows ] && [ -n "$server" ] && measure "  wineserver meanwhile" "$server"
  xdotool windowfocus --sync "$window" key Return >/dev/null 2>&1 || true
  sleep 2
  measure "$name window, in a form (cursor blinking)" "$pid"
  [ "$name" = windows ] && [ -n "$server" ] && measure "  wineserver meanwhile" "$server"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
echo "Idle CPU over ${idle_seconds} s each, 720 x 400 window, Xvfb $(Xvfb -version 2>&1 | awk '/X.Org X Server/ {print $4}')"
run linux "$linux"
run windows /usr/lib/wine/wine64 "$exe"
