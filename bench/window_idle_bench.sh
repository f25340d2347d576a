#!/usr/bin/env bash
# Figures of the window host on an X server of its own (Xvfb, no graphics
# card), beside xterm on the same server as the peer a user would otherwise
# run: the CPU time the window takes during the opening, waiting in the menu,
# in a form with the cursor blinking (at 960 x 720, 1920 x 1080 and
# 3840 x 2160) and after the end, how often it wakes, and its resident memory.
# xterm is measured with its cursor blinking at the VGA's rate (8 frames on,
# 8 off at 70.087 Hz: 114 ms each). Run it by hand (it needs xterm, xvfb and
# xdotool):
#   bash bench/window_idle_bench.sh [PROGRAM] [IDLE-SECONDS]
# PROGRAM defaults to build/release/vorna-apply.
set -euo pipefail
program="$(realpath "${1:-build/release/vorna-apply}")"
idle_seconds="${2:-10}"
for tool in Xvfb xdotool xterm; do
  command -v "$tool" >/dev/null || { echo "window_idle_bench: needs $tool" >&2; exit 2; }
done
work="$(mktemp -d)"
xvfb_pid="" pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Large enough for a 3840 x 2160 window.
Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

# CPU time of every thread of process $1 in nanoseconds, its voluntary
# context switches (how often it went to sleep), its resident memory.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
sleeps() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {printf "%.0f\n", s}'; }
# Its resident memory now (VmRSS) or at most so far (VmHWM), in MiB.
resident_mib() { awk -v what="$2:" '$1 == what {printf "%.1f", $2 / 1024}' /proc/"$1"/status; }
# One line of figures headed $1.
line() { printf "%-44s %s\n" "$1" "$2"; }
now_ns() { date +%s%N; }

# CPU time and wake-ups of process $2 over IDLE-SECONDS from now, as one
# line headed $1.
measure() {
  local c0 s0 t0 c1 s1 t1
  c0=$(cpu_ns "$2") s0=$(sleeps "$2") t0=$(now_ns)
  sleep "$idle_seconds"
  c1=$(cpu_ns "$2") s1=$(sleeps "$2") t1=$(now_ns)
  awk -v what="$1" -v c="$((c1 - c0))" -v w="$((t1 - t0))" -v s="$((s1 - s0))" 'BEGIN {
    printf "%-44s %7.2f ms CPU in %.1f s (%.3f %% of a core), %d wake-ups (%.1f a second)\n",
           what, c / 1e6, w / 1e9, 100 * c / w, s, s / (w / 1e9)
  }'
}

# The CPU time of process $2 from $3 (its start, in ns) to now, headed $1.
since_start() {
  awk -v what="$1" -v c="$(cpu_ns "$2")" -v w="$(( $(now_ns) - $3 ))" 'BEGIN {
    printf "%-44s %7.2f ms CPU in %.1f s (%.1f %% of a core)\n", what, c / 1e6, w / 1e9, 100 * c / w
  }'
}

# Starts the program in the work directory; its pid in $program_pid, its
# window in $window once shown, the time it started in $start.
start_program() {
  (cd "$work" && exec "$program" --window "$@") &
  program_pid=$!
  pids+=("$program_pid")
  start=$(now_ns)
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Vorna Apply Generator' | head -n1)
}
stop_program() {
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
}

echo "== the peer: xterm, its cursor blinking every 114 ms"
xterm -title vorna-bench-xterm -bc -xrm 'XTerm*cursorOnTime: 114' -xrm 'XTerm*cursorOffTime: 114' \
  -e sleep 3600 2>/dev/null &
xterm_pid=$!
pids+=("$xterm_pid")
xterm_window=$(timeout 30 xdotool search --sync --onlyvisible --name '^vorna-bench-xterm$' | head -n1)
xdotool windowfocus --sync "$xterm_window"
sleep 1
measure "xterm, waiting, cursor blinking:" "$xterm_pid"
line "xterm, resident memory:" "$(resident_mib "$xterm_pid" VmRSS) MiB"
kill "$xterm_pid" 2>/dev/null || true

echo "== the window"
start_program
# The opening (curtain, flash, menu sliding in) is over within 6 s.
sleep 6
since_start "the opening, start to menu (960 x 720):" "$program_pid" "$start"
measure "the menu, waiting for a key:" "$program_pid"
# A form: the cursor blinks while it waits for the first answer.
xdotool windowfocus --sync "$window"
xdotool key Down Return
sleep 3
measure "a form, cursor blinking, 960 x 720:" "$program_pid"
line "resident memory in the form:" \
  "$(resident_mib "$program_pid" VmRSS) MiB (at most $(resident_mib "$program_pid" VmHWM) MiB so far)"
driver=$(grep -o '[A-Za-z0-9_]*_dri\.so' /proc/"$program_pid"/maps | head -n1 || true)
line "OpenGL loaded:" "${driver:-none (drawn on its window surface)}"
for size in "1920 1080" "3840 2160"; do
  set -- $size
  xdotool windowsize --sync "$window" "$1" "$2"
  sleep 2
  measure "a form, cursor blinking, $1 x $2:" "$program_pid"
  line "resident memory at $1 x $2:" "$(resident_mib "$program_pid" VmRSS) MiB"
done
xdotool windowsize --sync "$window" 960 720
sleep 2
line "resident memory back at 960 x 720:" "$(resident_mib "$program_pid" VmRSS) MiB"
# The closing screen, the window waiting to be closed.
xdotool key Escape y Escape
sleep 4
measure "after the end, waiting to close:" "$program_pid"
stop_program

# The opening in a large window: made large as soon as it is shown.
for size in "1920 1080" "3840 2160"; do
  set -- $size
  start_program
  xdotool windowsize --sync "$window" "$1" "$2"
  sleep 6
  since_start "the opening, start to menu ($1 x $2):" "$program_pid" "$start"
  stop_program
done
