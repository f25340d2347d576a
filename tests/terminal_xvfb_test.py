#!/usr/bin/python3
"""The terminal host in real terminals on an X server of the test's own
(Xvfb): xterm as Debian starts it (TERM=xterm), whose screen must pass
through the opening's flash step by step, and urxvt in its default light
colours (black on white), where the cursor in a form must be the VGA's grey
as it stands on a blank field.

Usage: terminal_xvfb_test.py VORNA_APPLY VORNA_X_HELPER [unittest arguments]
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/debug/vorna-apply")
X_HELPER = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/debug/tests/vorna_x_helper")
TIMEOUT = 60  # seconds: generous, for a loaded machine


def WaitFor(test, seconds=TIMEOUT):
    give_up = time.monotonic() + seconds
    while not test():
        if time.monotonic() > give_up:
            return False
        time.sleep(0.05)
    return True


class XServer:
    """Xvfb on a display it picks itself (-displayfd). Without -noreset the
    server resets whenever its last client leaves, as each xdotool call
    does while the test looks for the terminal's window, and a terminal
    connecting during a reset is dropped and never shows."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten",
                                         "tcp", "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    break
                number += c
        self.display = ":" + number.decode().strip()

    def Env(self, **extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.display, "LANG": "C.UTF-8",
               "LC_ALL": "C.UTF-8"}
        env.update(extra)
        return env

    def Run(self, *command):
        return subprocess.run(list(command), env=self.Env(), capture_output=True, text=True, timeout=TIMEOUT).stdout

    def Close(self):
        self.process.terminate()
        self.process.wait(TIMEOUT)


class TerminalWindow:
    """A terminal emulator running the program in a directory of its own,
    with a HOME of its own (so no resources of the user's are read)."""

    def __init__(self, x, command):
        self.x = x
        self.directory = tempfile.mkdtemp(prefix="vorna-xvfb-")
        self.process = subprocess.Popen(command + ["-e", BINARY], cwd=self.directory,
                                        env=x.Env(HOME=self.directory), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.id = ""

        def Found():
            found = x.Run("xdotool", "search", "--onlyvisible", "--classname", "vornatest").split()
            self.id = found[0] if found else ""
            return self.id != ""

        WaitFor(Found)

    def Geometry(self):
        values = {}
        for line in self.x.Run("xdotool", "getwindowgeometry", "--shell", self.id).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.isdigit() else value
        return values["WIDTH"], values["HEIGHT"]

    def Keys(self, *keys):
        self.x.Run("xdotool", "windowfocus", "--sync", self.id)
        self.x.Run("xdotool", "key", "--delay", "60", *keys)

    def Capture(self):
        """The window's dots: (width, height, bytes of RGB)."""
        path = os.path.join(self.directory, "capture.rgb")
        self.x.Run("import", "-window", self.id, "-depth", "8", "rgb:" + path)
        width, height = self.Geometry()
        with open(path, "rb") as f:
            return width, height, f.read()

    def Close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


class TerminalXvfbTestCase(unittest.TestCase):
    def setUp(self):
        for program in ("Xvfb", "xdotool", "import", "xterm", "urxvt"):
            if shutil.which(program) is None:
                self.fail(program + " is not installed")
        self.x = XServer()
        self.addCleanup(self.x.Close)

    def Open(self, command):
        window = TerminalWindow(self.x, command)
        self.addCleanup(window.Close)
        self.assertNotEqual(window.id, "", "the terminal's window never showed")
        return window


class TestXtermFlash(TerminalXvfbTestCase):
    """xterm as Debian's TERM=xterm: its palette takes the VGA colours, and
    every step of the flash is seen as it comes (xterm shows a palette change
    only once something follows it in the same write)."""

    def test_the_flash_passes_through_at_least_20_greys(self):
        window = self.Open(["xterm", "-tn", "xterm", "-name", "vornatest", "-geometry", "80x25+0+0"])
        width, height = window.Geometry()
        # A dot of line 25, which keeps the curtain's colour 0 all through
        # the opening.
        watched = subprocess.run([X_HELPER, "colours", window.id, str(width // 2), str(height - 4), "4000"],
                                 env=self.x.Env(), capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
        greys = [c for c in watched if c[0:2] == c[2:4] == c[4:6]]
        self.assertGreaterEqual(len(set(greys)), 20, watched)
        self.assertIn("ffffff", greys)
        window.Keys("Escape")
        self.assertTrue(WaitFor(lambda: window.process.poll() is not None), "the program never ended")


class TestUrxvtCursor(TerminalXvfbTestCase):
    """urxvt in its default light colours (black on white): the cursor in a
    form stands on a blank of the field in the VGA's grey (colour 7, which
    256 colours give as 168,168,168), as the VGA draws it, not in the
    terminal's default black on the field's black."""

    def test_the_cursor_in_a_form_is_grey(self):
        window = self.Open(["urxvt", "-name", "vornatest", "-geometry", "80x25+0+0", "+sb"])
        width, height = window.Geometry()
        # The VGA artist's form: its first field at column 19 of line 10.
        window.Keys("Return")
        border = 2
        cell_width, cell_height = (width - 2 * border) // 80, (height - 2 * border) // 25
        left, top = border + 18 * cell_width, border + 9 * cell_height

        def GreyDots(capture, left):
            w, _, dots = capture
            count = 0
            for y in range(top, top + cell_height):
                for x in range(left, left + cell_width):
                    r, g, b = dots[(y * w + x) * 3:(y * w + x) * 3 + 3]
                    count += r == g == b and 160 <= r <= 176
            return count

        counts = []

        # The cursor cell grey, and its neighbour, a blank of the field too,
        # black: the grey is the cursor's (during the flash every cell is
        # grey for a moment).
        def CursorSeen():
            capture = window.Capture()
            counts.append((GreyDots(capture, left), GreyDots(capture, left + cell_width)))
            return counts[-1][0] >= cell_width and counts[-1][1] == 0

        self.assertTrue(WaitFor(CursorSeen, 30), counts[-5:])
        window.Keys("Escape", "y", "Escape")
        self.assertTrue(WaitFor(lambda: window.process.poll() is not None), "the program never ended")


if __name__ == "__main__":
    unittest.main()
