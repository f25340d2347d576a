#!/usr/bin/python3
"""How long Ctrl-C takes to end the terminal host in a terminal that never
answers its start-up queries (a pseudo-terminal of its own whose other side
reads everything and answers nothing), beside dialog's in the same run: the
time from the Ctrl-C typed to the process's end, the median and the worst of
RUNS runs, with TERM=xterm-256color (its queries answered later, if at all)
and TERM=xterm (where the first frame waits for the colours asked), Ctrl-C
typed in the menu, 3 s after the first bytes came (a Ctrl-Break during the
opening takes effect only once the menu draws its first item). Run it by
hand:
    python3 bench/ctrl_c_bench.py [PROGRAM] [RUNS]
PROGRAM defaults to build/release/vorna-apply, RUNS to 10.
"""

import os
import pty
import select
import shutil
import statistics
import sys
import tempfile
import time

PROGRAM = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/vorna-apply")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 10


def CtrlC(argv, term, directory, after):
    """`argv` on an 80 x 25 pseudo-terminal that answers nothing: the seconds
    from Ctrl-C, typed `after` seconds after its first bytes, to its end."""
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(directory)
        os.environ["TERM"] = term
        os.execv(argv[0], argv)
    import fcntl
    import struct
    import termios
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.kill(pid, 28)  # SIGWINCH, for the size
    select.select([master], [], [], 10)
    first = time.monotonic()
    typed = None
    ended = None
    while ended is None:
        ready, _, _ = select.select([master], [], [], 0.001)
        if ready:
            try:
                os.read(master, 65536)
            except OSError:
                pass
        if typed is None and time.monotonic() - first >= after:
            os.write(master, b"\x03")
            typed = time.monotonic()
        if typed is not None:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                ended = time.monotonic()
    os.close(master)
    return ended - typed


def Figures(argv, term, after):
    directory = tempfile.mkdtemp(prefix="ctrl-c-bench-")
    try:
        times = [CtrlC(argv, term, directory, after) for _ in range(RUNS)]
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return statistics.median(times) * 1000, max(times) * 1000


def main():
    dialog = shutil.which("dialog")
    if not dialog:
        sys.exit("ctrl_c_bench: dialog is not installed")
    print("Ctrl-C to the end in a terminal that never answers, %d runs, in ms:\n" % RUNS)
    print("%-34s %8s %8s" % ("", "median", "worst"))
    for name, argv, term, after in [("vorna-apply, TERM=xterm-256color", [PROGRAM], "xterm-256color", 3),
                                    ("vorna-apply, TERM=xterm", [PROGRAM], "xterm", 3),
                                    ("dialog --msgbox, TERM=xterm-256color", [dialog, "--msgbox", "Hello", "6", "30"],
                                     "xterm-256color", 0.1)]:
        median, worst = Figures(argv, term, after)
        print("%-34s %8.1f %8.1f" % (name, median, worst))


if __name__ == "__main__":
    main()
