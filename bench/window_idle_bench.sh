#!/usr/bin/env bash
# Figures of the window host on an X server of its own (Xvfb): the CPU time
# it takes while the opening plays, and while it waits in the menu for a key
# (it should sleep in SDL's event wait then). Run it by hand:
#   bash bench/window_idle_bench.sh [PROGRAM] [IDLE-SECONDS]
# PROGRAM defaults to build/release/vorna-apply.
set -euo pipefail
program="${1:-build/release/vorna-apply}"
idle_seconds="${2:-10}"
work="$(mktemp -d)"
xvfb_pid="" program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

# CPU time of every thread of the program in nanoseconds, and its
# voluntary context switches (how often it went to sleep).
cpu_ns() { cat /proc/"$program_pid"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
sleeps() { cat /proc/"$program_pid"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {printf "%.0f\n", s}'; }
now_ns() { date +%s%N; }

(cd "$work" && exec "$OLDPWD/$program" --window) &
program_pid=$!
start=$(now_ns)
timeout 30 xdotool search --sync --onlyvisible --name '^Vorna Apply Generator' >/dev/null
# The opening (curtain, flash, menu sliding in) is over within 6 s.
sleep 6
opening_cpu=$(cpu_ns)
opening_wall=$(( $(now_ns) - start ))
# CPU time and wake-ups over IDLE-SECONDS from now, as one line.
measure() {
  local c0 s0 t0 c1 s1 t1
  c0=$(cpu_ns) s0=$(sleeps) t0=$(now_ns)
  sleep "$idle_seconds"
  c1=$(cpu_ns) s1=$(sleeps) t1=$(now_ns)
  awk -v what="$1" -v c="$((c1 - c0))" -v w="$((t1 - t0))" -v s="$((s1 - s0))" 'BEGIN {
    printf "%-34s %7.2f ms CPU in %.1f s (%.3f %% of a core), %d wake-ups (%.1f a second)\n",
           what, c / 1e6, w / 1e9, 100 * c / w, s, s / (w / 1e9)
  }'
}

awk -v c="$opening_cpu" -v w="$opening_wall" 'BEGIN {
  printf "%-34s %7.2f ms CPU in %.1f s (%.1f %% of a core)\n", "the opening, start to menu:", c / 1e6, w / 1e9, 100 * c / w
}'
measure "the menu, waiting for a key:"
# A form: the cursor blinks while it waits for the first answer.
window=$(xdotool search --onlyvisible --name '^Vorna Apply Generator' | head -n1)
xdotool windowfocus --sync "$window"
xdotool key Down Return
sleep 3
measure "a form, waiting, cursor blinking:"
# The closing screen, the window waiting to be closed.
xdotool key Escape y Escape
sleep 4
measure "after the end, waiting to close:"
