#!/usr/bin/python3
"""The console host under wine64 in a pseudo-terminal: tmux runs wine, whose
console shows the program's console on the terminal. What tmux shows is read
back cell by cell (character, foreground and background colour) and compared
with the frame the Linux build's headless run holds at the same point of the
same keys; Ctrl-C ends with 255 and the console given back as it was; a
console of the program's own keeps its last screen, with where the form
went on line 25, until a key; the session's end (wine's log-off) ends the
console host and the line mode as the console's closing does.

Usage: wine_console_test.py VORNA_APPLY VORNA_APPLY_EXE VORNA_CONSOLE_PROBE_EXE
"""

import os
import re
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
PROBE = os.path.abspath(sys.argv.pop(1))
TIMEOUT = 60  # seconds for a screen to come: generous, for a loaded machine

# Code page 437's glyphs for the codes Python's codec takes as controls.
LOW = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"


def glyph(code):
    if code in (0x00, 0x20, 0xFF):
        return " "
    if code < 0x20:
        return LOW[code]
    if code == 0x7F:
        return "⌂"
    return bytes([code]).decode("cp437")


# The ANSI colour (bit 0 red) of a VGA colour (bit 0 blue), and back.
def vga_of_ansi(n):
    return (n & 8) | ((n & 1) << 2) | (n & 2) | ((n & 4) >> 2)


WINE_ENV = None
XVFB = None


def setUpModule():
    global WINE_ENV, XVFB
    # An X server of the tests' own: without a display wine makes no
    # windows, and the session's end reaches a program through its (hidden)
    # window.
    XVFB, display = start_xvfb("640x480x24")
    WINE_ENV = Wine(display=display)


def tearDownModule():
    WINE_ENV.stop()
    XVFB.terminate()
    XVFB.wait(timeout=30)


def headless_last_frame(keys, cwd):
    """The cells of the last frame a headless run of the Linux build shows
    with `keys` (a run that ends as its keys run out, waiting for more)."""
    with open(os.path.join(cwd, "keys.txt"), "w", encoding="utf-8") as f:
        f.write(keys)
    subprocess.run([LINUX, "--headless", "--keys", "keys.txt", "--frames", "frames.txt"], cwd=cwd,
                   capture_output=True, timeout=TIMEOUT)
    with open(os.path.join(cwd, "frames.txt")) as f:
        lines = f.read().splitlines()
    header = max(i for i, line in enumerate(lines) if line.startswith("frame "))
    rows = lines[header + 1:header + 26]
    cursor = re.search(r"cursor=(\d+),(\d+) shape=(..)", lines[header])
    cells = []
    for row in rows:
        data = bytes.fromhex(row)
        cells.append([(glyph(data[i]), data[i + 1]) for i in range(0, 160, 2)])
    visible = not (int(cursor.group(3), 16) & 0x20)
    return cells, (int(cursor.group(1)), int(cursor.group(2))) if visible else None


class Tmux:
    """A private tmux server of 80 x 25 (no status line), its socket in the
    test's own directory, running `command`."""

    def __init__(self, directory, command, width=80, height=25):
        # A socket of its own: a server just told to end may still hold the
        # last one's, and a new session there fails.
        self.socket = tempfile.mkdtemp(prefix="tmux-", dir=directory) + "/socket"
        env = dict(WINE_ENV.env)
        env.pop("TMUX", None)
        self.env = env
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height), command)
        self.tmux("set-option", "-g", "status", "off")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], env=self.env, capture_output=True, timeout=30,
                              check=True).stdout.decode(errors="replace")

    def keys(self, *keys, literal=False):
        self.tmux("send-keys", *(["-l"] if literal else []), *keys)

    def text(self):
        return self.tmux("capture-pane", "-p")

    def cells(self):
        """Each cell as (character, foreground, background), in VGA colour
        numbers; the terminal's default colours as light grey on black."""
        out = []
        for line in self.tmux("capture-pane", "-p", "-e", "-N").splitlines()[:25]:
            fg, bg, row, at = 7, 0, [], 0
            for m in re.finditer(r"\x1b\[([0-9;]*)m|(.)", line):
                if m.group(2) is not None:
                    row.append((m.group(2), fg, bg))
                    continue
                params = [int(p) if p else 0 for p in m.group(1).split(";")]
                i = 0
                while i < len(params):
                    p = params[i]
                    if p == 0:
                        fg, bg = 7, 0
                    elif 30 <= p <= 37:
                        fg = vga_of_ansi(p - 30)
                    elif 90 <= p <= 97:
                        fg = vga_of_ansi(p - 90 + 8)
                    elif 40 <= p <= 47:
                        bg = vga_of_ansi(p - 40)
                    elif 100 <= p <= 107:
                        bg = vga_of_ansi(p - 100 + 8)
                    elif p == 39:
                        fg = 7
                    elif p == 49:
                        bg = 0
                    elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                        n = params[i + 2]
                        if n < 16:
                            if p == 38:
                                fg = vga_of_ansi(n)
                            else:
                                bg = vga_of_ansi(n)
                        i += 2
                    i += 1
            row += [(" ", fg, bg)] * (80 - len(row))
            out.append(row[:80])
        while len(out) < 25:
            out.append([(" ", 7, 0)] * 80)
        return out

    def cursor(self):
        x, y = self.tmux("display-message", "-p", "#{cursor_x},#{cursor_y}").strip().split(",")
        return int(x) + 1, int(y) + 1

    def kill(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.env, capture_output=True, timeout=30)


def differences(expected, shown):
    """The cells where what tmux shows is not the headless frame: a blank
    compares its background only, a blinking character may be hidden."""
    found = []
    for line in range(25):
        for column in range(80):
            char, attribute = expected[line][column]
            got_char, got_fg, got_bg = shown[line][column]
            fg, bg, blink = attribute & 15, (attribute >> 4) & 7, attribute & 0x80
            hidden_ok = blink and got_char == " "
            if got_bg != bg or (char != " " and not hidden_ok and (got_char != char or got_fg != fg)) or \
                    (char == " " and got_char != " "):
                found.append((column + 1, line + 1, (char, fg, bg), (got_char, got_fg, got_bg)))
    return found


class ConsoleHost(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorna-console-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.work)
        self.reference = os.path.join(self.dir, "reference")
        os.mkdir(self.reference)

    def start(self, command):
        tmux = Tmux(self.dir, "cd '%s' && %s" % (self.work, command))
        self.addCleanup(tmux.kill)
        return tmux

    def windows_command(self, inner):
        """`inner` (cmd's syntax) run by cmd in wine's console, so that the
        program shares it, as in a Command Prompt; then "ENDED" on its own."""
        return "%s cmd /c \"%s\"; echo ENDED; sleep 600" % (WINE, inner)

    def wait_for(self, what, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            result = what()
            if result or time.monotonic() > deadline:
                return result
            time.sleep(0.2)

    def assertShows(self, tmux, keys, message):
        expected, cursor = headless_last_frame(keys, self.reference)
        last = []

        def same():
            last[:] = differences(expected, tmux.cells())
            return not last
        self.wait_for(same)
        self.assertEqual(last[:6], [], "%s: %d cells differ (column, line, expected, shown)" % (message, len(last)))
        if cursor:
            self.assertEqual(self.wait_for(lambda: tmux.cursor() == cursor and tmux.cursor()), cursor, message)

    def test_the_picture_is_the_headless_frame_cell_by_cell(self):
        tmux = self.start(self.windows_command("Z:" + EXE.replace("/", "\\")))
        # Each step: what tmux types, and the whole key script so far.
        steps = [
            ([], "", "the menu"),
            (["Down"], "<Down>", "the bar on the second item"),
            (["Up", "Enter"], "<Down><Up><Enter>", "the first form"),
            (["-l", "Tavi Umeå"], "<Down><Up><Enter>Tavi Umeå", "an answer typed, a character outside ASCII in it"),
            (["BSpace", "BSpace", "Enter"], "<Down><Up><Enter>Tavi Umeå<Backspace><Backspace><Enter>",
             "Backspace, and the next question"),
            (["Escape"], "<Down><Up><Enter>Tavi Umeå<Backspace><Backspace><Enter><Esc>", "the quit question, at once"),
        ]
        for keys, script, what in steps:
            if keys:
                if keys[0] == "-l":
                    tmux.keys(*keys[1:], literal=True)
                else:
                    tmux.keys(*keys)
            self.assertShows(tmux, script, what)

    def test_ctrl_c_ends_with_255_and_gives_the_console_back(self):
        # The probe runs the program in its console and notes the console
        # before and after; Ctrl-C, which the console sends every process of
        # it, is the program's alone.
        report = os.path.join(self.dir, "report.txt")
        tmux = self.start("%s %s '%s' %s; echo ENDED; sleep 600" % (WINE, PROBE, report, EXE))
        self.assertShows(tmux, "", "the menu")
        tmux.keys("Enter")
        self.assertShows(tmux, "<Enter>", "the first form")
        tmux.keys("C-c")
        self.assertTrue(self.wait_for(lambda: "ENDED" in tmux.text()), tmux.text())
        with open(report) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[1], "status: 255")
        self.assertEqual(lines[2].replace("after:", ""), lines[0].replace("before:", ""))
        # "^C" after what the form shows, as DOS writes it.
        self.assertRegex(tmux.text().splitlines()[9], r"Your handle: \^C")

    def test_a_failed_save_is_told_in_words_once_the_console_is_given_back(self):
        # A directory where VORNA.APP would go: the save fails with 5.
        os.mkdir(os.path.join(self.work, "VORNA.APP"))
        tmux = self.start(self.windows_command("Z:" + EXE.replace("/", "\\")))
        self.assertShows(tmux, "", "the menu")
        tmux.keys("Down", "Down", "Enter")
        for answer in ("Q", "31", "G", "s@q", "BBS", "RA", "+46", "V", "120", "45", "1992"):
            tmux.keys(answer, literal=True)
            tmux.keys("Enter")
        self.assertTrue(self.wait_for(lambda: "ENDED" in tmux.text()), tmux.text())
        # The console wraps the line at its 80 columns.
        text = "".join(tmux.text().splitlines())
        report = text.find("Runtime error 005")
        line = text.find("vorna-apply: the answers were not saved: VORNA.APP here is read-only or not a file, "
                         "or this directory may not be written (DOS error 5, access denied)")
        self.assertGreaterEqual(report, 0, tmux.text())
        self.assertGreater(line, report, tmux.text())

    def test_a_console_of_its_own_keeps_the_last_screen_until_a_key(self):
        # wine64 started from the shell: the program is its console's only
        # process, as when it is double-clicked. One form saved, then Quit.
        tmux = self.start("%s %s; echo status=$?; sleep 600" % (WINE, EXE))
        self.assertShows(tmux, "", "the menu")
        answers = ["Tavi", "22", "Umea", "tavi@example.org", "Vorna", "none", "1991", "Deluxe Paint"]
        tmux.keys("Enter")
        for answer in answers:
            tmux.keys("-l", answer)
            tmux.keys("Enter")
        tmux.keys("Up")
        tmux.keys("Enter")
        saved = self.wait_for(lambda: "VORNA.APP saved in" in tmux.text() and tmux.text())
        self.assertTrue(saved, tmux.text())
        line25 = saved.splitlines()[24] if len(saved.splitlines()) > 24 else ""
        self.assertTrue(line25.startswith("VORNA.APP saved in Z:"), saved)
        time.sleep(1)
        self.assertNotIn("status=", tmux.text())
        tmux.keys("x")
        self.assertTrue(self.wait_for(lambda: "status=0" in tmux.text()), tmux.text())
        self.assertTrue(os.path.exists(os.path.join(self.work, "VORNA.APP")))


    def test_the_line_mode_in_the_console_says_utf8_and_hears_ctrl_c(self):
        # Answers typed in the console come as Unicode whatever its code
        # page; what is said comes out as UTF-8 (the output code page is the
        # program's for the run, and given back).
        report = os.path.join(self.dir, "report.txt")
        tmux = self.start("%s %s '%s' %s --plain; echo ENDED; sleep 600" % (WINE, PROBE, report, EXE))
        self.assertTrue(self.wait_for(lambda: "Type a number (1 to 4)" in tmux.text()), tmux.text())
        tmux.keys("1", "Enter")
        self.assertTrue(self.wait_for(lambda: "handle" in tmux.text().lower()), tmux.text())
        # A character code page 437 lacks is refused, and named, in UTF-8.
        tmux.keys("-l", "€")
        tmux.keys("Enter")
        # (Its line broken between words at 40 cells.)
        self.assertTrue(self.wait_for(lambda: "The character € (U+20AC) is not in code" in tmux.text()), tmux.text())
        tmux.keys("C-c")
        self.assertTrue(self.wait_for(lambda: "ENDED" in tmux.text()), tmux.text())
        self.assertIn("ended by Ctrl-C; the form was not saved", tmux.text())
        with open(report) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[1], "status: 255")
        self.assertEqual(lines[2].replace("after:", ""), lines[0].replace("before:", ""))

    def test_the_sessions_end_ends_the_run_as_the_console_closing_does(self):
        # 129, as SIGHUP gives on Linux; the console given back, the old
        # VORNA.APP kept and nothing new left beside it.
        ways = {
            "the console host": ("", ["Enter"], "handle"),
            "the line mode": (" --plain", ["1", "Enter"], "handle"),
        }
        for way, (option, keys, shown) in ways.items():
            with self.subTest(way=way):
                with open(os.path.join(self.work, "VORNA.APP"), "wb") as f:
                    f.write(b"old\r\n")
                report = os.path.join(self.dir, "report.txt")
                tmux = self.start("%s %s '%s' %s%s; echo ENDED; sleep 600" % (WINE, PROBE, report, EXE, option))
                self.assertTrue(self.wait_for(lambda: "Vorna" in tmux.text() or "Type a number" in tmux.text()),
                                tmux.text())
                tmux.keys(*keys)
                self.assertTrue(self.wait_for(lambda: shown in tmux.text().lower()), tmux.text())
                tmux.keys("-l", "Tavi")
                subprocess.run([WINE, "wineboot", "--end-session"], env=WINE_ENV.env, capture_output=True,
                               timeout=TIMEOUT, check=True)
                self.assertTrue(self.wait_for(lambda: "ENDED" in tmux.text()), tmux.text())
                with open(report) as f:
                    lines = f.read().splitlines()
                self.assertEqual(lines[1], "status: 129")
                self.assertEqual(lines[2].replace("after:", ""), lines[0].replace("before:", ""))
                self.assertEqual(sorted(os.listdir(self.work)), ["VORNA.APP"])
                with open(os.path.join(self.work, "VORNA.APP"), "rb") as f:
                    self.assertEqual(f.read(), b"old\r\n")
                tmux.kill()


if __name__ == "__main__":
    unittest.main()
