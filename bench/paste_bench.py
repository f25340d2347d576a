#!/usr/bin/python3
"""Figures of a large paste into the terminal host: a bracketed paste of
SIZE bytes into the first answer of a form, then Enter, on a pseudo-terminal
of its own. It prints the time from the paste to the next question's cursor
and the CPU time the program took meanwhile, beside a lower bound measured
in the same run: `head -c SIZE` reading the same bytes from a raw terminal
(the kernel's own cost of passing them on). Run it by hand:
    python3 bench/paste_bench.py [PROGRAM] [SIZE]
PROGRAM defaults to build/release/vorna-apply, SIZE to 1048576.
"""

import fcntl
import os
import pty
import re
import struct
import sys
import tempfile
import termios
import threading
import time

PROGRAM = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/vorna-apply")
SIZE = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 20


def Spawn(argv, env):
    """`argv` on a new 80 x 25 pseudo-terminal: its pid and the master."""
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.execve(argv[0], argv, env)
    return pid, master


def CpuSeconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def Write(fd, data):
    while data:
        data = data[os.write(fd, data):]


class Reader:
    """Takes everything the terminal's other end writes."""

    def __init__(self, master):
        self.master, self.output, self.lock = master, bytearray(), threading.Lock()
        threading.Thread(target=self.Run, daemon=True).start()

    def Run(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.output += data

    def WaitFor(self, pattern, start=0, seconds=120):
        give_up = time.monotonic() + seconds
        while time.monotonic() < give_up:
            with self.lock:
                if re.search(pattern, bytes(self.output[start:])):
                    return True
            time.sleep(0.001)
        return False

    def Size(self):
        with self.lock:
            return len(self.output)


def Program():
    work = tempfile.mkdtemp(prefix="vorna-paste-")
    env = {"TERM": "xterm-256color", "COLORTERM": "truecolor", "HOME": work, "PATH": "/usr/bin:/bin"}
    os.chdir(work)
    pid, master = Spawn([PROGRAM], env)
    reader = Reader(master)
    if not reader.WaitFor(rb"Quit"):
        sys.exit("the menu never came")
    time.sleep(2)
    Write(master, b"\r")  # the first form; its first answer takes 25 characters
    time.sleep(2)
    start_output = reader.Size()
    cpu = CpuSeconds(pid)
    started = time.monotonic()
    Write(master, b"\x1b[200~" + b"z" * SIZE + b"\x1b[201~\r")
    # The cursor moves on to the age's column 14 on the next line.
    if not reader.WaitFor(rb"\x1b\[14G\n|\x1b\[11;14H|\r\n\x1b\[13C", start_output):
        sys.exit("the next question never came")
    wall = time.monotonic() - started
    cpu = CpuSeconds(pid) - cpu
    sent = reader.Size() - start_output
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return wall, cpu, sent


def LowerBound():
    head = "/usr/bin/head"
    pid, master = Spawn(["/bin/sh", "-c", "stty raw -echo && exec %s -c %d > /dev/null" % (head, SIZE)],
                        {"PATH": "/usr/bin:/bin"})
    Reader(master)
    time.sleep(0.5)
    started = time.monotonic()
    Write(master, b"z" * SIZE)
    _, _, usage = os.wait4(pid, 0)
    return time.monotonic() - started, usage.ru_utime + usage.ru_stime


def main():
    wall, cpu, sent = Program()
    bound_wall, bound_cpu = LowerBound()
    print("paste of %d bytes into an answer, then Enter" % SIZE)
    print("  %-40s %8.3f s to the next question, %6.3f s CPU, %d bytes painted" % ("vorna-apply", wall, cpu, sent))
    print("  %-40s %8.3f s to read it all,        %6.3f s CPU" % ("head -c (lower bound, a raw terminal)", bound_wall,
                                                                    bound_cpu))
    print("  ratio (program / lower bound): %.2f wall" % (wall / bound_wall if bound_wall else float("inf")))


if __name__ == "__main__":
    main()
