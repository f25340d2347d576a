#!/usr/bin/python3
"""The window under wine64 on an X server of the test's own (Xvfb): at
--square its client area is the Linux build's headless screenshot dot for
dot, in the menu and after keys typed with xdotool (text outside ASCII
included); 4:3 opens at 960 x 720; closing it while the program runs ends
with 255 and leaves no new file; after the end the title says where the form
went and a key closes it with the program's status; the session's end
(wine's own log-off and shutdown) is taken as a close.

Usage: wine_window_test.py VORNA_APPLY VORNA_APPLY_EXE VORNA_X_HELPER
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine import WINE, Wine, start_xvfb  # noqa: E402

LINUX = os.path.abspath(sys.argv.pop(1))
EXE = os.path.abspath(sys.argv.pop(1))
X_HELPER = os.path.abspath(sys.argv.pop(1))
TIMEOUT = 60
TITLE = "Vorna Apply Generator"

XVFB = None
DISPLAY = None
WINE_ENV = None
ROOT = None


def setUpModule():
    global XVFB, DISPLAY, WINE_ENV, ROOT
    ROOT = tempfile.mkdtemp(prefix="vorna-window-")
    XVFB, DISPLAY = start_xvfb()
    WINE_ENV = Wine(display=DISPLAY)


def tearDownModule():
    WINE_ENV.stop()
    XVFB.terminate()
    XVFB.wait(timeout=30)
    shutil.rmtree(ROOT, ignore_errors=True)


def x(*args, check=True):
    return subprocess.run(list(args), env={**WINE_ENV.env, "DISPLAY": DISPLAY}, capture_output=True, timeout=TIMEOUT,
                          check=check).stdout.decode(errors="replace")


def headless_picture(keys, directory):
    """The 720 x 400 RGB dots of the Linux build's last frame with `keys`,
    and the rectangle of dots of its cursor's cell."""
    with open(os.path.join(directory, "keys.txt"), "w", encoding="utf-8") as f:
        f.write(keys)
    subprocess.run([LINUX, "--headless", "--keys", "keys.txt", "--screenshot", "shot.png", "--frames", "frames.txt"],
                   cwd=directory, capture_output=True, timeout=TIMEOUT)
    with open(os.path.join(directory, "frames.txt")) as f:
        header = [line for line in f if line.startswith("frame ")][-1]
    column, line = (int(n) for n in header.split("cursor=")[1].split()[0].split(","))
    dots = subprocess.run(["convert", os.path.join(directory, "shot.png"), "-depth", "8", "rgb:-"],
                          capture_output=True, timeout=TIMEOUT, check=True).stdout
    return dots, ((column - 1) * 9, (line - 1) * 16, 9, 16)


def window_picture(window):
    return subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], capture_output=True, timeout=TIMEOUT,
                          env={**WINE_ENV.env, "DISPLAY": DISPLAY}).stdout


def differing_dots(a, b, skip=None):
    """The dots (x, y) where two pictures differ, but those in `skip`, a
    rectangle (x, y, width, height)."""
    if len(a) != len(b):
        return ["sizes differ: %d and %d bytes" % (len(a), len(b))]
    found = []
    for i in range(0, len(a), 3):
        if a[i:i + 3] != b[i:i + 3]:
            px, py = (i // 3) % 720, (i // 3) // 720
            if skip and skip[0] <= px < skip[0] + skip[2] and skip[1] <= py < skip[1] + skip[3]:
                continue
            found.append((px, py))
    return found


class Window(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="case-", dir=ROOT)
        self.work = os.path.join(self.dir, "work")
        self.reference = os.path.join(self.dir, "reference")
        os.mkdir(self.work)
        os.mkdir(self.reference)

    def start(self, *args, stderr=subprocess.DEVNULL):
        process = subprocess.Popen([WINE, EXE, "--window", *args], cwd=self.work, env=WINE_ENV.env,
                                   stdout=subprocess.DEVNULL, stderr=stderr)

        def end():
            if process.poll() is None:
                process.kill()
            process.wait(timeout=TIMEOUT)
        self.addCleanup(end)
        window = x("xdotool", "search", "--sync", "--onlyvisible", "--name", TITLE).split()[0]
        x("xdotool", "windowfocus", "--sync", window, check=False)
        time.sleep(0.2)
        return process, window

    def wait_for_picture(self, window, keys, cursor_blinks=False):
        """Until the window shows what the headless run does (but the
        cursor's cell, which blinks on the window's own clock, when
        `cursor_blinks`); the dots that still differ then."""
        expected, cursor = headless_picture(keys, self.reference)
        skip = cursor if cursor_blinks else None
        deadline = time.monotonic() + TIMEOUT
        while True:
            differ = differing_dots(expected, window_picture(window), skip)
            if not differ or time.monotonic() > deadline:
                return differ
            time.sleep(0.3)

    def test_square_pixels_are_the_headless_screenshot_dot_for_dot(self):
        process, window = self.start("--square")
        self.assertEqual(self.wait_for_picture(window, "")[:5], [], "the menu")
        x("xdotool", "key", "Down", "Return")
        x("xdotool", "type", "Umeå")
        self.assertEqual(self.wait_for_picture(window, "<Down><Enter>Umeå", True)[:5], [], "keys typed")
        x("xdotool", "key", "Escape")
        self.assertEqual(self.wait_for_picture(window, "<Down><Enter>Umeå<Esc>", True)[:5], [], "Escape at once")

    def test_a_monitor_shape_opens_at_960_by_720(self):
        process, window = self.start()
        geometry = x("xdotool", "getwindowgeometry", window)
        self.assertIn("Geometry: 960x720", geometry)

    def end_session(self, *how):
        """The session ends as wine ends it: every window is asked, then told."""
        subprocess.run([WINE, "wineboot", "--end-session", *how], env=WINE_ENV.env, capture_output=True,
                       timeout=TIMEOUT, check=True)

    def test_closing_the_window_or_ending_the_session_ends_the_run_with_255_and_keeps_the_old_file(self):
        ways = {
            "closed": lambda window: x(X_HELPER, "close", window),
            "logged off": lambda window: self.end_session(),
            "shut down": lambda window: self.end_session("--shutdown"),
        }
        for way, end in ways.items():
            with self.subTest(way=way):
                with open(os.path.join(self.work, "VORNA.APP"), "wb") as f:
                    f.write(b"old\r\n")
                process, window = self.start("--square")
                self.wait_for_picture(window, "")
                x("xdotool", "key", "Return")
                x("xdotool", "type", "Tavi")
                end(window)
                self.assertEqual(process.wait(timeout=TIMEOUT), 255)
                self.assertEqual(sorted(os.listdir(self.work)), ["VORNA.APP"])
                with open(os.path.join(self.work, "VORNA.APP"), "rb") as f:
                    self.assertEqual(f.read(), b"old\r\n")

    def fill_in_the_coder_form(self, window):
        self.wait_for_picture(window, "")
        x("xdotool", "key", "Down", "Return")
        for answer in ("Zed", "19", "Lund", "z@x", "Vorna", "none", "1991", "Tasm"):
            x("xdotool", "type", answer)
            x("xdotool", "key", "Return")
        deadline = time.monotonic() + TIMEOUT
        title = ""
        while "ended" not in title and time.monotonic() < deadline:
            time.sleep(0.3)
            title = x("xdotool", "getwindowname", window, check=False)
        self.assertIn("ended", title)

    def test_logging_off_after_the_end_keeps_the_programs_status(self):
        os.mkdir(os.path.join(self.work, "VORNA.APP"))
        process, window = self.start("--square")
        self.fill_in_the_coder_form(window)
        self.end_session()
        self.assertEqual(process.wait(timeout=TIMEOUT), 5)

    def test_after_the_end_the_title_says_where_the_form_went_and_a_key_closes(self):
        process, window = self.start("--square")
        self.wait_for_picture(window, "")
        x("xdotool", "key", "Return")
        for answer in ("Tavi", "22", "Umea", "tavi@example.org", "Vorna", "none", "1991", "Deluxe Paint"):
            x("xdotool", "type", answer)
            x("xdotool", "key", "Return")
        x("xdotool", "key", "Up", "Return")
        deadline = time.monotonic() + TIMEOUT
        title = ""
        while "ended" not in title and time.monotonic() < deadline:
            time.sleep(0.3)
            title = x("xdotool", "getwindowname", window, check=False)
        # The path as Windows writes it, each backslash once.
        self.assertEqual(title.rstrip("\n"), "Vorna Apply Generator (ended - press a key to close)"
                         " - VORNA.APP saved in Z:" + self.work.replace("/", "\\"))
        self.assertIsNone(process.poll())
        x("xdotool", "key", "space")
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        self.assertTrue(os.path.exists(os.path.join(self.work, "VORNA.APP")))

    def test_a_failed_save_is_told_in_words_once_the_window_has_gone(self):
        os.mkdir(os.path.join(self.work, "VORNA.APP"))
        errors = os.path.join(self.dir, "errors.txt")
        with open(errors, "wb") as f:
            process, window = self.start("--square", stderr=f)
        self.fill_in_the_coder_form(window)
        with open(errors) as f:
            self.assertEqual(f.read(), "", "nothing is said while the window shows the report")
        x("xdotool", "key", "space")
        self.assertEqual(process.wait(timeout=TIMEOUT), 5)
        with open(errors) as f:
            said = f.read()
        self.assertEqual(said.replace("\r\n", "\n"),
                         "vorna-apply: the answers were not saved: VORNA.APP here is read-only or not a file, "
                         "or this directory may not be written (DOS error 5, access denied)\n")

    def test_the_window_has_the_programs_icon(self):
        process, window = self.start("--square")
        icon = subprocess.run([X_HELPER, "icon", window], capture_output=True, timeout=TIMEOUT,
                              env={**WINE_ENV.env, "DISPLAY": DISPLAY}).stdout
        self.assertTrue(icon.startswith(b"P6\n32 32\n255\n"), icon[:20])
        pixels = icon.split(b"\n", 3)[3]
        # The logo's V in its blues and greys on black.
        self.assertGreater(len(set(pixels[i:i + 3] for i in range(0, len(pixels), 3))), 3)


if __name__ == "__main__":
    unittest.main()
