#!/usr/bin/python3
"""The terminal host on the real Linux console: Debian's kernel booted under
QEMU (software emulation) from a small initramfs that holds the program, its
libraries and the "linux" terminfo entry, with console_init as its first
process. The program runs on the VGA text console (tty1, TERM=linux); the
keys are typed into the console's input queue; what the console shows
(/dev/vcsa1, characters and attributes) is compared with the headless run's
frame at the menu, with the bar moved, and at the closing, and the console's
modes and palette must come back after the end.

Usage: linux_console_test.py VORNA_APPLY CONSOLE_INIT
"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BINARY = os.path.abspath(sys.argv.pop(1))
INIT = os.path.abspath(sys.argv.pop(1))
TIMEOUT = 600  # seconds for the whole boot and run, on a loaded machine

# The steps of the run (see console_init.cpp), with the key scripts of the
# headless runs whose last frames the console must show.
STEPS = [
    ("screen", "menu"),
    ("keys", b"\x1b[B"),
    ("screen", "down"),
    ("keys", b"\x1b"),
    ("exit", "0"),
    ("screen", "closing"),
]
FRAMES = {"menu": "", "down": "<Down>", "closing": "<Down><Esc>"}


def Kernel():
    kernels = sorted(glob.glob("/boot/vmlinuz-*-amd64"))
    return kernels[-1] if kernels else None


def Terminfo(name):
    for directory in ("/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"):
        path = os.path.join(directory, name[0], name)
        if os.path.exists(path):
            return path
    return None


def Libraries(binary):
    """The shared libraries `binary` loads, the loader included."""
    out = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        m = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if m:
            found.append(m.group(1))
    return found


def Cpio(entries):
    """A cpio archive in the kernel's "newc" format of `entries`: (name,
    mode, data), directories with data None."""
    out = bytearray()

    def Add(name, mode, data):
        name_bytes = name.encode() + b"\0"
        fields = [len(out) // 4 + 1, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0]
        out.extend(b"070701" + b"".join(b"%08X" % f for f in fields))
        out.extend(name_bytes)
        out.extend(b"\0" * (-len(out) % 4))
        out.extend(data)
        out.extend(b"\0" * (-len(out) % 4))

    for name, mode, data in entries:
        Add(name, mode, data if data is not None else b"")
    Add("TRAILER!!!", 0, b"")
    return bytes(out)


def HeadlessFrame(keys, directory):
    """The cells (character, attribute) of the last frame of a headless run
    with `keys`."""
    script = os.path.join(directory, "keys")
    frames = os.path.join(directory, "frames")
    with open(script, "w", encoding="utf-8") as f:
        f.write(keys)
    subprocess.run([BINARY, "--headless", "--keys", script, "--frames", frames], cwd=directory,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    with open(frames, encoding="ascii") as f:
        lines = f.read().splitlines()
    return bytes.fromhex("".join(lines[-25:]))


def FirstDifference(frame, shown):
    """The first cell that the console shows otherwise than the frame (the
    rule console_init.cpp waits by), as words."""
    for i in range(80 * 25):
        code, attribute = frame[2 * i], frame[2 * i + 1]
        if 4 + 2 * i + 1 >= len(shown):
            return "no screen"
        got_code, got_attribute = shown[4 + 2 * i], shown[4 + 2 * i + 1]
        blank = code in (0, 0x20, 0xFF)
        if (got_code != 0x20 or (got_attribute & 0x70) != (attribute & 0x70)) if blank else \
                (got_code, got_attribute) != (code, attribute):
            return "column %d, line %d: %02X %02X, not %02X %02X" % (i % 80 + 1, i // 80 + 1, got_code, got_attribute,
                                                                   code, attribute)
    return ""


def Text(cells):
    """The 25 lines of `cells` as text (blanks as spaces, other codes as
    code page 437 has them)."""
    rows = []
    for line in range(25):
        row = cells[line * 160:(line + 1) * 160:2]
        rows.append("".join(" " if c in (0, 0x20, 0xFF) or c < 0x20 else bytes([c]).decode("cp437") for c in row))
    return rows


class TestLinuxConsole(unittest.TestCase):
    def test_the_console_shows_the_headless_frames(self):
        kernel = Kernel()
        self.assertIsNotNone(kernel, "no kernel in /boot: install linux-image-amd64")
        qemu = shutil.which("qemu-system-x86_64")
        self.assertIsNotNone(qemu, "install qemu-system-x86")
        terminfo = Terminfo("linux")
        self.assertIsNotNone(terminfo, "no terminfo entry for linux")
        work = tempfile.mkdtemp(prefix="vorna-console-")
        try:
            frames = {name: HeadlessFrame(keys, work) for name, keys in FRAMES.items()}
            entries = [(d, 0o40755, None) for d in ("dev", "proc", "tmp", "frames", "bin")]
            made = set()
            for library in Libraries(BINARY) + [terminfo]:
                parts = library.strip("/").split("/")
                for i in range(1, len(parts)):
                    d = "/".join(parts[:i])
                    if d not in made:
                        made.add(d)
                        entries.append((d, 0o40755, None))
                with open(os.path.realpath(library), "rb") as f:
                    entries.append(("/".join(parts), 0o100755, f.read()))
            for name, path in (("init", INIT), ("vorna-apply", BINARY)):
                with open(path, "rb") as f:
                    entries.append((name, 0o100755, f.read()))
            for name, cells in frames.items():
                entries.append(("frames/" + name, 0o100644, cells))
            steps = "".join("%s %s\n" % (step, value.hex() if isinstance(value, bytes) else value)
                            for step, value in STEPS)
            entries.append(("steps", 0o100644, steps.encode()))
            initramfs = os.path.join(work, "initramfs.gz")
            with gzip.open(initramfs, "wb", compresslevel=1) as f:
                f.write(Cpio(entries))

            # Software emulation, a text-mode VGA (the kernel's own console
            # on it), the serial line for the report and the kernel's words.
            run = subprocess.run(
                [qemu, "-machine", "pc", "-accel", "tcg", "-m", "1024", "-kernel", kernel, "-initrd", initramfs,
                 "-append", "console=ttyS0 quiet loglevel=3 panic=-1", "-display", "none", "-vga", "std",
                 "-serial", "stdio", "-monitor", "none", "-no-reboot"],
                capture_output=True, timeout=TIMEOUT)
            report = run.stdout.decode("latin-1")
            self.assertIn("DONE", report, report[-3000:] + run.stderr.decode("latin-1"))
            screens = dict(re.findall(r"SCREEN (\w+) (\w+) [0-9A-F]+", report))
            dumps = dict(re.findall(r"SCREEN (\w+) \w+ ([0-9A-F]+)", report))
            for name in FRAMES:
                with self.subTest(name):
                    shown = bytes.fromhex(dumps.get(name, ""))
                    self.assertEqual(screens.get(name), "shown",
                                     FirstDifference(frames[name], shown) + "\n" + "\n".join(Text(frames[name])) +
                                     "\n---- the console showed:\n" + "\n".join(Text(shown[4:])))
            ended = re.search(r"EXIT (-?\d+) modes=(\w+) palette=(\w+)", report)
            self.assertIsNotNone(ended, report[-3000:])
            self.assertEqual(ended.groups(), ("0", "restored", "restored"))
            # The shell's prompt would start at column 1 of line 20, under
            # the closing picture (the header holds the cursor from 0).
            closing = bytes.fromhex(dumps["closing"])
            self.assertEqual((closing[2], closing[3]), (0, 19))
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
