#!/usr/bin/python3
"""The terminal host in real terminals on an X server of the test's own
(Xvfb): xterm as Debian starts it (TERM=xterm), whose screen must pass
through the opening's flash step by step; and xterm, urxvt, kitty,
alacritty, st, mlterm, terminology and a VTE terminal (xfce4-terminal), each in a light
and a dark theme, where the cursor in a form must be the VGA's grey as it
stands on a blank field, and the cursor as the terminal had it (its colour
and shape, by the dots of its cell and by what the terminal answers when
asked) after the end, and after a crash in the light theme.

Usage: terminal_xvfb_test.py VORNA_APPLY VORNA_X_HELPER [unittest arguments]
       terminal_xvfb_test.py --shell VORNA_APPLY DIRECTORY (what each terminal runs)
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
from x_server import start_xvfb  # noqa: E402

TIMEOUT = 60  # seconds: generous, for a loaded machine


# ---- What runs in each terminal: the user's side, before and after.

def Ask(tty_fd, queries):
    """What the terminal answers to `queries`, up to its answer to the
    device attributes' query that follows them (or a second's silence)."""
    os.write(tty_fd, queries + b"\x1b[c")
    answer = b""
    give_up = time.monotonic() + 5
    while time.monotonic() < give_up:
        ready, _, _ = select.select([tty_fd], [], [], 0.2)
        if ready:
            answer += os.read(tty_fd, 4096)
            at = answer.rfind(b"\x1b[?")
            if at >= 0 and answer.endswith(b"c") and answer.find(b"c", at) == len(answer) - 1:
                return answer
    return answer


def Shell(binary, directory):
    """Stands for the user's shell: asks the terminal about its cursor, shows
    it at column 5 of line 3 beside two marks (red cells at the top left and
    the bottom right, by which the test finds the cells), says so and waits;
    runs the program; and then does the same again."""
    tty_fd = os.open("/dev/tty", os.O_RDWR)
    saved = termios.tcgetattr(tty_fd)
    # A theme the shell sets (as pywal and the like do).
    os.write(tty_fd, os.environ.get("VORNA_TEST_THEME", "").encode())
    queries = b"\x1b]12;?\x1b\\\x1bP$q q\x1b\\\x1b]10;?\x1b\\"

    def Stage(name):
        tty.setraw(tty_fd)
        answer = Ask(tty_fd, queries)
        termios.tcsetattr(tty_fd, termios.TCSANOW, saved)
        os.write(tty_fd, b"\x1b[0m\x1b[H\x1b[2J\x1b[41m \x1b[25;80H \x1b[0m\x1b[3;5H")
        with open(os.path.join(directory, name + ".answers"), "wb") as f:
            f.write(answer)
        os.rename(os.path.join(directory, name + ".answers"), os.path.join(directory, name))
        while not os.path.exists(os.path.join(directory, name + ".seen")):
            time.sleep(0.05)

    Stage("before")
    program = subprocess.Popen([binary], cwd=directory)
    with open(os.path.join(directory, "program.pid"), "w") as f:
        f.write(str(program.pid))
    status = program.wait()
    with open(os.path.join(directory, "status"), "w") as f:
        f.write(str(status))
    Stage("after")
    time.sleep(TIMEOUT)


if len(sys.argv) > 1 and sys.argv[1] == "--shell":
    Shell(sys.argv[2], sys.argv[3])
    sys.exit(0)

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/debug/vorna-apply")
X_HELPER = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/debug/tests/vorna_x_helper")


def WaitFor(test, seconds=TIMEOUT):
    give_up = time.monotonic() + seconds
    while not test():
        if time.monotonic() > give_up:
            return False
        time.sleep(0.05)
    return True


class XServer:
    """Xvfb of the test's own, and the environment its clients get."""

    def __init__(self):
        self.process, self.display = start_xvfb()

    def Env(self, **extra):
        # Software OpenGL for the terminals that draw with it (kitty,
        # alacritty), and no session bus to find.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.display, "LANG": "C.UTF-8",
               "LC_ALL": "C.UTF-8", "LIBGL_ALWAYS_SOFTWARE": "1", "DBUS_SESSION_BUS_ADDRESS": "disabled:"}
        env.update(extra)
        return env

    def Run(self, *command):
        return subprocess.run(list(command), env=self.Env(), capture_output=True, text=True, timeout=TIMEOUT).stdout

    def Close(self):
        self.process.terminate()
        self.process.wait(TIMEOUT)


class TerminalWindow:
    """A terminal emulator running `program` in a directory of its own, with
    a HOME of its own (so no settings of the user's are read; `files` are
    written there first)."""

    def __init__(self, x, command, program, files=None, name="vornatest", env=None):
        self.x = x
        self.directory = tempfile.mkdtemp(prefix="vorna-xvfb-")
        for path, text in (files or {}).items():
            os.makedirs(os.path.dirname(os.path.join(self.directory, path)), exist_ok=True)
            with open(os.path.join(self.directory, path), "wb" if isinstance(text, bytes) else "w") as f:
                f.write(text)
        self.log = open(os.path.join(self.directory, "terminal.log"), "wb")
        self.process = subprocess.Popen(command + program, cwd=self.directory,
                                        env=x.Env(HOME=self.directory, XDG_CONFIG_HOME=self.directory + "/.config",
                                                  **(env or {})),
                                        stdout=self.log, stderr=self.log, start_new_session=True)
        self.id = ""

        def Found():
            found = x.Run("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)).split()
            if not found:
                found = x.Run("xdotool", "search", "--onlyvisible", "--classname", name).split()
            self.id = found[0] if found else ""
            return self.id != "" or self.process.poll() is not None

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
            dots = f.read()
        if len(dots) != width * height * 3:  # resized meanwhile
            return self.Capture()
        return width, height, dots

    def Close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.directory, ignore_errors=True)


class TerminalXvfbTestCase(unittest.TestCase):
    NEEDS = ("Xvfb", "xdotool", "import")

    def setUp(self):
        for program in self.NEEDS:
            if shutil.which(program) is None:
                self.fail(program + " is not installed")
        self.x = XServer()
        self.addCleanup(self.x.Close)

    def Open(self, command, program, files=None, name="vornatest", env=None):
        window = TerminalWindow(self.x, command, program, files, name, env)
        self.addCleanup(window.Close)
        self.assertNotEqual(window.id, "", "the terminal's window never showed")
        return window


class TestXtermFlash(TerminalXvfbTestCase):
    """xterm as Debian's TERM=xterm: its palette takes the VGA colours, and
    every step of the flash is seen as it comes (xterm shows a palette change
    only once something follows it in the same write)."""

    NEEDS = TerminalXvfbTestCase.NEEDS + ("xterm",)

    def test_the_flash_passes_through_at_least_20_greys(self):
        window = self.Open(["xterm", "-tn", "xterm", "-name", "vornatest", "-geometry", "80x25+0+0", "-e"], [BINARY])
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


# ---- The terminals, each in a light and a dark theme: how each is started
# (its command before the program's, and the files its settings are read
# from), 80 x 25, with a steady cursor.

def Kitty(light):
    colours = ["foreground=#000000", "background=#ffffff", "cursor=#000000"] if light else []
    # A beam when none is set, as kitty reports its shape its own way then.
    settings = ["cursor_blink_interval=0", "initial_window_width=80c", "initial_window_height=25c",
                "remember_window_size=no", "cursor_shape=" + ("beam" if light else "block")] + colours
    return ["kitty", "--class", "vornatest"] + [a for s in settings for a in ("-o", s)], {}


def Alacritty(light):
    settings = ["window.dimensions.columns=80", "window.dimensions.lines=25", "cursor.blinking=Never"]
    if light:
        # The cursor drawn in the foreground of the cell under it, as alacritty
        # draws it unless told otherwise (and then it ignores OSC 12), and
        # erased cells in the default foreground.
        settings += ['colors.primary.foreground="#000000"', 'colors.primary.background="#ffffff"']
    else:
        # The cursor in a colour of its own.
        settings += ['colors.cursor.cursor="#ffffff"', 'colors.cursor.text="#000000"']
    return ["alacritty", "--class", "vornatest"] + [a for s in settings for a in ("-o", s)], {}


def St(light):
    # st takes its colours from its build: a light theme is set by the shell
    # (below).
    return ["stterm", "-c", "vornatest", "-g", "80x25"], {}


# Themes that the shell sets, by terminal.
SHELL_THEMES = {("stterm", True): "\x1b]10;#000000\x1b\\\x1b]11;#ffffff\x1b\\\x1b]12;#000000\x1b\\"}


def Mlterm(light):
    colours = ["--fg=black", "--bg=white"] if light else ["--fg=white", "--bg=black"]
    return ["mlterm", "-N", "vornatest", "-g", "80x25", "--sbmod=none"] + colours, {}


def Urxvt(light):
    # No cursor colour of its own: urxvt then draws the cursor in its
    # foreground, which it tells only by COLORFGBG's palette entry.
    colours = ["-fg", "black", "-bg", "white"] if light else ["-fg", "white", "-bg", "black"]
    return ["urxvt", "-name", "vornatest", "-geometry", "80x25", "+sb"] + colours, {}


def Xterm(light):
    colours = ["-fg", "black", "-bg", "white"] if light else ["-fg", "grey90", "-bg", "grey12", "-cr", "white"]
    return ["xterm", "-name", "vornatest", "-geometry", "80x25"] + colours, {}


def Xfce4Terminal(light):
    colours = ("ColorForeground=#000000\nColorBackground=#ffffff\nColorCursorUseDefault=FALSE\n"
               "ColorCursor=#000000\n" if light else "ColorForeground=#e5e5e5\nColorBackground=#1e1e1e\n")
    settings = ("[Configuration]\nMiscDefaultGeometry=80x25\nMiscMenubarDefault=FALSE\nMiscToolbarDefault=FALSE\n"
                "ScrollingBar=TERMINAL_SCROLLBAR_NONE\nMiscCursorBlinks=FALSE\nMiscShowUnsafePasteDialog=FALSE\n"
                + colours)
    return (["xfce4-terminal", "--disable-server", "--geometry=80x25"],
            {".config/xfce4/terminal/terminalrc": settings})


def Terminology(light):
    # Drawn by EFL's software engine here; its colours are schemes it ships
    # (it takes no colour set by the shell).
    scheme = ["-C", "Tango Light"] if light else []
    return ["terminology", "-n", "vornatest", "-g", "80x25", "-c=false"] + scheme, {}


def TerminologyFirstRun(x):
    """The settings as terminology leaves them after its first run, whose
    scale wizard (a box over the terminal, until Enter) would stand in front
    of the marks: terminology run once in a HOME of its own, and Enter
    pressed once the wizard is drawn. (An Enter that reaches it while it is
    still being made, as on a loaded machine, closes it with nothing saved.)"""
    home = tempfile.mkdtemp(prefix="vorna-xvfb-")
    try:
        env = x.Env(HOME=home, XDG_CONFIG_HOME=home + "/.config", **TERMINAL_ENV["terminology"])
        process = subprocess.Popen(["terminology", "-n", "vornatest", "-e", "sleep", str(TIMEOUT)], cwd=home, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        settings = [os.path.join(home, ".elementary", "config"), os.path.join(home, ".config", "terminology", "config")]
        capture = os.path.join(home, "capture.rgb")
        try:
            def WizardDrawn(window):
                # Its scale's slider: a long bar of blue.
                if subprocess.run(["import", "-window", window, "-depth", "8", "rgb:" + capture], env=x.Env(),
                                  capture_output=True, timeout=TIMEOUT).returncode != 0:
                    return False
                with open(capture, "rb") as f:
                    dots = f.read()
                blue = sum(1 for i in range(0, len(dots) - 2, 3) if dots[i + 2] > 200 and dots[i + 2] > dots[i] + 100)
                return blue > 200

            def Taken():
                if all(os.path.exists(os.path.join(s, "standard", "base.cfg")) for s in settings):
                    return True
                found = x.Run("xdotool", "search", "--onlyvisible", "--pid", str(process.pid)).split()
                if found and WizardDrawn(found[0]):
                    x.Run("xdotool", "windowfocus", "--sync", found[0])
                    x.Run("xdotool", "key", "Return")
                    WaitFor(lambda: not WizardDrawn(found[0]), 5)
                return False

            if not WaitFor(Taken):
                raise AssertionError("terminology's first run never ended its wizard")
            files = {}
            for setting in settings:
                for directory, _, names in os.walk(setting):
                    for name in names:
                        with open(os.path.join(directory, name), "rb") as f:
                            files[os.path.relpath(os.path.join(directory, name), home)] = f.read()
            return files
        finally:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(TIMEOUT)
    finally:
        shutil.rmtree(home, ignore_errors=True)


# What a terminal needs around it: terminology draws nothing until a window
# manager has placed its window, and draws with EFL's software engine here.
TERMINAL_ENV = {"terminology": {"ECORE_EVAS_ENGINE": "software_x11", "ELM_ACCEL": "none", "EINA_LOG_LEVEL": "0"}}
NEEDS_WINDOW_MANAGER = {"terminology"}
FIRST_RUN = {"terminology": TerminologyFirstRun}


# Each terminal: its options by theme, and its option that runs a program
# (after which its words follow).
TERMINALS = {
    "kitty": (Kitty, []),
    "alacritty": (Alacritty, ["-e"]),
    "stterm": (St, ["-e"]),
    "mlterm": (Mlterm, ["-e"]),
    "urxvt": (Urxvt, ["-e"]),
    "xterm": (Xterm, ["-e"]),
    "xfce4-terminal": (Xfce4Terminal, ["-x"]),
    "terminology": (Terminology, ["-e"]),
}


def Cells(capture):
    """Where the cells are: (left, top, cell width, cell height), found by the
    two red marks at the top left and the bottom right."""
    width, height, dots = capture
    xs, ys = [], []
    for y in range(0, height):
        row = dots[y * width * 3:(y + 1) * width * 3]
        for x in range(0, width):
            r, g, b = row[x * 3], row[x * 3 + 1], row[x * 3 + 2]
            if r > 120 and r > g + 60 and r > b + 60:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    left, top = min(xs), min(ys)
    return left, top, (max(xs) - left + 1) / 80, (max(ys) - top + 1) / 25


def CellDots(capture, cells, column, line):
    """The dots of one cell, row by row, as bytes."""
    width, _, dots = capture
    left, top, cell_width, cell_height = cells
    x0, y0 = round(left + (column - 1) * cell_width), round(top + (line - 1) * cell_height)
    x1, y1 = round(left + column * cell_width), round(top + line * cell_height)
    return b"".join(dots[(y * width + x0) * 3:(y * width + x1) * 3] for y in range(y0, y1))


def Grey(cell):
    """How many dots of a cell are the VGA's grey (colour 7: aaaaaa, or
    a8a8a8 as 256 colours give it)."""
    return sum(1 for i in range(0, len(cell), 3) if cell[i] == cell[i + 1] == cell[i + 2] and 160 <= cell[i] <= 176)


class TerminalCursorTestCase(TerminalXvfbTestCase):
    """In each terminal and theme: the user's cursor (its dots, and the
    terminal's answers about it) before the run; the VGA artist's form's
    cursor, on its first field at column 19 of line 10, grey where the
    blank after it is not; and after the end (or a crash, which gives the
    terminal back as the dying process can) the user's cursor as it was."""

    def Run(self, terminal, light, crash=False):
        options, run = TERMINALS[terminal]
        if shutil.which(terminal) is None:
            self.fail(terminal + " is not installed")
        command, files = options(light)
        if terminal in NEEDS_WINDOW_MANAGER:
            for program in ("openbox", "xprop"):
                if shutil.which(program) is None:
                    self.fail(program + " is not installed")
            home = tempfile.mkdtemp(prefix="vorna-xvfb-")
            self.addCleanup(shutil.rmtree, home, True)
            manager = subprocess.Popen(["openbox"], env=self.x.Env(HOME=home, XDG_CONFIG_HOME=home + "/.config",
                                                                   XDG_CACHE_HOME=home + "/.cache"),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(manager.wait, TIMEOUT)
            self.addCleanup(manager.terminate)
            # Managing the screen before the terminal starts: a window mapped
            # while the manager takes over the screen may never be shown.
            self.assertTrue(WaitFor(lambda: "window id" in self.x.Run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")),
                            "openbox never took the screen")
        if terminal in FIRST_RUN:
            files.update(FIRST_RUN[terminal](self.x))
        shell = [sys.executable, os.path.abspath(__file__), "--shell", BINARY]
        window = self.Open(command + run, shell + ["."], files,
                           env=dict(TERMINAL_ENV.get(terminal, {}),
                                    VORNA_TEST_THEME=SHELL_THEMES.get((terminal, light), "")))
        directory = window.directory

        def Stage(name):
            self.assertTrue(WaitFor(lambda: os.path.exists(os.path.join(directory, name))),
                            "the %s stage never came" % name)
            # Focused, as some draw the cursor hollow otherwise.
            window.x.Run("xdotool", "windowfocus", "--sync", window.id)
            seen = []

            # Drawn, with the marks, and steady: the same dots a moment later
            # (a loaded machine may take a while to draw it all).
            def Steady():
                capture = window.Capture()
                cells = Cells(capture)
                if cells is None:
                    return False
                time.sleep(0.3)
                later = window.Capture()
                seen[:] = [cells, CellDots(capture, cells, 5, 3)]
                return Cells(later) == cells and CellDots(later, cells, 5, 3) == seen[1]

            self.assertTrue(WaitFor(Steady, 30), "the marks are not to be seen, or the cursor blinks")
            cells, cursor = seen
            with open(os.path.join(directory, name), "rb") as f:
                answers = f.read()
            open(os.path.join(directory, name + ".seen"), "w").close()
            return cells, cursor, answers

        cells, before, answers_before = Stage("before")
        # The VGA artist's form: the cursor on its first field.
        self.assertTrue(WaitFor(lambda: Grey(CellDots(window.Capture(), cells, 30, 13)) == 0, 30))
        window.Keys("Return")
        counts = []

        def CursorSeen():
            capture = window.Capture()
            counts.append((Grey(CellDots(capture, cells, 19, 10)), Grey(CellDots(capture, cells, 20, 10))))
            return counts[-1][0] >= cells[2] and counts[-1][1] == 0

        self.assertTrue(WaitFor(CursorSeen, 30), counts[-5:])
        if crash:
            # What a dying process writes gives the terminal back.
            with open(os.path.join(directory, "program.pid")) as f:
                os.kill(int(f.read()), signal.SIGSEGV)
        else:
            window.Keys("Escape", "y", "Escape")
        _, after, answers_after = Stage("after")
        with open(os.path.join(directory, "status")) as f:
            self.assertEqual(f.read(), str(-signal.SIGSEGV) if crash else "0")
        self.assertEqual(answers_after, answers_before, "what the terminal says of its cursor")
        self.assertEqual(after, before, "the cursor's dots")


def CursorTests(terminal):
    def Light(self):
        self.Run(terminal, True)

    def Dark(self):
        self.Run(terminal, False)

    def Crash(self):
        self.Run(terminal, True, crash=True)

    name = "TestCursor" + "".join(part.capitalize() for part in terminal.replace("-", " ").split())
    return type(name, (TerminalCursorTestCase,),
                {"test_light_theme": Light, "test_dark_theme": Dark, "test_light_theme_after_a_crash": Crash})


for _terminal in TERMINALS:
    _case = CursorTests(_terminal)
    globals()[_case.__name__] = _case
del _terminal, _case  # each case once, under its own name

if __name__ == "__main__":
    unittest.main()
