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
cpu_ns() { cat /proc/"$program_pid"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d\n", s}'; }
sleeps() { cat /proc/"$program_pid"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {printf "%d\n", s}'; }
now_ns() { date +%s%N; }

(cd "$work" && exec "$OLDPWD/$program" --window) &
program_pid=$!
start=$(now_ns)
timeout 30 xdotool search --sync --onlyvisible --name '^Vorna Apply Generator' >/dev/null
# The opening (curtain, flash, menu sliding in) is over within 6 s.
sleep 6
opening_cpu=$(cpu_ns)
opening_wall=$(( $(now_ns) - start ))
a_cpu=$(cpu_ns) a_sleeps=$(sleeps) a=$(now_ns)
sleep "$idle_seconds"
b_cpu=$(cpu_ns) b_sleeps=$(sleeps) b=$(now_ns)

awk -v oc="$opening_cpu" -v ow="$opening_wall" -v ic="$((b_cpu - a_cpu))" -v iw="$((b - a))" \
    -v s="$((b_sleeps - a_sleeps))" 'BEGIN {
  printf "opening, first %.1f s:   %6.1f ms CPU  (%.1f %% of a core)\n", ow / 1e9, oc / 1e6, 100 * oc / ow
  printf "menu, idle for %.1f s:   %6.2f ms CPU  (%.3f %% of a core), %d wake-ups (%.1f a second)\n",
         iw / 1e9, ic / 1e6, 100 * ic / iw, s, s / (iw / 1e9)
}'
