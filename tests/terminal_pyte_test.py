#!/usr/bin/python3
"""The terminal host in emulators of other kinds than tmux and libvterm:
pyte (a VT102-level emulator without SU/SD) on a pseudo-terminal of the
test's own, as a VT102-class terminal, as the Linux console (with its
palette sequences), as a terminal without back-colour erase, at 80 x 24,
shrunk and grown while the program runs, and ended by every fatal signal;
and GNU screen, run detached.

Usage: terminal_pyte_test.py VORNA_APPLY [unittest arguments]
"""

import codecs
import fcntl
import os
import pty
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import pyte

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/debug/vorna-apply")
TIMEOUT = 60  # seconds: generous, for a loaded machine

# ---- The emulated PC's side: what a headless run shows.

# The VGA text colours as the standard DAC gives them, by colour number.
VGA = [
    (0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0), (170, 170, 170),
    (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85),
    (255, 255, 255),
]
ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]

# Code page 437's graphic glyphs below 20h and at 7Fh.
LOW_GLYPHS = ("\u0020\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C"
              "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")


def Glyph(code):
    if code < 0x20:
        return LOW_GLYPHS[code]
    if code == 0x7F:
        return "\u2302"
    return bytes([code]).decode("cp437")


def Blank(code):
    return code in (0x00, 0x20, 0xFF)


def AnsiOf(n):
    return (n & 8) | ((n & 1) << 2) | (n & 2) | ((n & 4) >> 2)


class Frame:
    def __init__(self, header, rows):
        m = re.match(r"frame (\d+) t=(\d+) cursor=(\d+),(\d+) shape=([0-9A-F]{2}),([0-9A-F]{2}) dac0=(\d+),(\d+),(\d+)",
                     header)
        self.micros = int(m.group(2))
        self.cursor = (int(m.group(3)), int(m.group(4)))
        self.cursor_visible = (int(m.group(5), 16) & 0x20) == 0
        self.cells = [[(int(row[i:i + 2], 16), int(row[i + 2:i + 4], 16)) for i in range(0, 320, 4)] for row in rows]

    def Text(self, line):
        return "".join(" " if Blank(c) else Glyph(c) for c, _ in self.cells[line - 1])


def Headless(keys):
    """Runs the program headless with the key script `keys`: its status, its
    frames and the VORNA.APP it saved (or None)."""
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "keys"), "w", encoding="utf-8") as f:
            f.write(keys)
        status = subprocess.run([BINARY, "--headless", "--keys", "keys", "--frames", "frames"], cwd=directory,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT).returncode
        with open(os.path.join(directory, "frames"), encoding="ascii") as f:
            lines = f.read().splitlines()
        saved = None
        if os.path.exists(os.path.join(directory, "VORNA.APP")):
            with open(os.path.join(directory, "VORNA.APP"), "rb") as f:
                saved = f.read()
    frames = [Frame(lines[i], lines[i + 1:i + 26]) for i in range(0, len(lines), 26)]
    return status, frames, saved


# ---- The emulators.

class ErasingScreen(pyte.Screen):
    """pyte, whose erase in display (ED) fills every cell of the lines it
    erases, as terminals do: pyte's own sets only the cells that were ever
    written, so on a fresh screen an erase in the pen's colours left the
    rest in the default ones."""

    def erase_in_display(self, how=0, private=False):
        if how in (0, 1, 2, 3):
            interval = {0: range(self.cursor.y + 1, self.lines), 1: range(self.cursor.y)}.get(how, range(self.lines))
            self.dirty.update(interval)
            for y in interval:
                line = self.buffer[y]
                for x in range(self.columns):
                    line[x] = self.cursor.attrs
            if how in (0, 1):
                self.erase_in_line(how)
            return
        super().erase_in_display(how, private)


class ErasePenScreen(ErasingScreen):
    """A terminal whose erases fill in with a pen of its own (ErasePen) in
    place of the one set."""

    def ErasePen(self, attrs):
        return attrs

    def _Erase(self, erase, *args, **kwargs):
        saved = self.cursor.attrs
        self.cursor.attrs = self.ErasePen(saved)
        try:
            erase(*args, **kwargs)
        finally:
            self.cursor.attrs = saved

    def erase_in_line(self, *args, **kwargs):
        self._Erase(super().erase_in_line, *args, **kwargs)

    def erase_in_display(self, *args, **kwargs):
        self._Erase(super().erase_in_display, *args, **kwargs)

    def erase_characters(self, *args, **kwargs):
        self._Erase(super().erase_characters, *args, **kwargs)


class DefaultForegroundErasingScreen(ErasePenScreen):
    """A terminal whose erases fill in the pen's background but the default
    foreground, as alacritty's do: a cursor drawn in the colours of the cell
    under it shows the VGA's colour only where that cell was written."""

    def ErasePen(self, attrs):
        return attrs._replace(fg="default", bold=False)


class NoBceScreen(ErasePenScreen):
    """A terminal without back-colour erase, as GNU screen is by default:
    erased cells take the terminal's default colours, whatever the pen's."""

    def ErasePen(self, attrs):
        return self.default_char


class Terminal:
    """A pyte screen fed with the program's bytes. With `linux`, it also
    takes the Linux console's palette sequences (pyte prints them), which
    are noted in `palette_log` in order: ("P", index, (r, g, b)) or ("R",).
    The queries of the cursor's shape (DECRQSS) and of a mode (DECRQM),
    which pyte prints too, are taken as the terminals that get them do:
    they are answered or ignored, never shown."""

    LINUX_PALETTE = re.compile(rb"\x1b\]P([0-9a-fA-F]{7})|\x1b\]R")
    QUERIES = re.compile(rb"\x1bP[^\x1b]*\x1b\\|\x1b\[\?[0-9;]*\$p")

    def __init__(self, columns, lines, screen_class=ErasingScreen, linux=False):
        self.screen = screen_class(columns, lines)
        self.stream = pyte.ByteStream(self.screen)
        self.linux = linux
        self.palette_log = []
        self.palette = {}
        self.tail = b""

    def Feed(self, data):
        data = self.tail + data
        # A sequence of those may be cut off at the end: it waits.
        cut = data.rfind(b"\x1b")
        if cut != -1 and re.fullmatch(rb"\x1b(\](P[0-9a-fA-F]{0,6})?|P[^\x1b]*|\[\?[0-9;]*\$?)?", data[cut:]):
            data, self.tail = data[:cut], data[cut:]
        else:
            self.tail = b""
        data = self.QUERIES.sub(b"", data)
        if not self.linux:
            self.stream.feed(data)
            return
        at = 0
        for m in self.LINUX_PALETTE.finditer(data):
            self.stream.feed(data[at:m.start()])
            at = m.end()
            if m.group(1):
                spec = m.group(1).decode()
                index, rgb = int(spec[0], 16), tuple(int(spec[i:i + 2], 16) for i in (1, 3, 5))
                self.palette[index] = rgb
                self.palette_log.append(("P", index, rgb))
            else:
                self.palette = {}
                self.palette_log.append(("R",))
        self.stream.feed(data[at:])

    def Text(self, line):
        return self.screen.display[line - 1]

    def Difference(self, frame, lines=25, skip=()):
        """The first cell (column, line) that does not show `frame` as the
        16 basic colours do, or ""."""
        for line in range(1, min(lines, self.screen.lines) + 1):
            if line in skip:
                continue
            row = self.screen.buffer[line - 1]
            for column in range(1, 81):
                code, attribute = frame.cells[line - 1][column - 1]
                char = row[column - 1]
                where = "cell %d,%d: " % (column, line)
                background = AnsiOf((attribute >> 4) & 7)
                if char.bg != ANSI_NAMES[background]:
                    return where + "background %s, not %s" % (char.bg, ANSI_NAMES[background])
                if Blank(code):
                    if char.data != " ":
                        return where + "%r, not blank" % char.data
                    continue
                if char.data != Glyph(code):
                    return where + "%r, not %r" % (char.data, Glyph(code))
                foreground = AnsiOf(attribute & 15)
                if char.fg != ANSI_NAMES[foreground & 7] or char.bold != (foreground >= 8):
                    return where + "foreground %s%s, not %d" % (char.fg, " bold" if char.bold else "", foreground)
        return ""


class Session:
    """The program on a pseudo-terminal that is its controlling terminal, in
    a directory of its own; what it writes is read all the while."""

    def __init__(self, columns=80, lines=25, term="vt102", colorterm=None, terminal=None, prefill=b"", subdirectory=""):
        self.base = tempfile.mkdtemp(prefix="vorna-pyte-")
        self.directory = os.path.join(self.base, subdirectory) if subdirectory else self.base
        os.makedirs(self.directory, exist_ok=True)
        self.terminal = terminal or Terminal(columns, lines)
        self.terminal.Feed(prefill)
        self.columns, self.lines = columns, lines
        self.output = bytearray()
        self.fed = 0
        self.lock = threading.Lock()
        self.status = None
        self.chunks = []  # (arrival time, bytes) of each read
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": term, "HOME": self.directory}
        if colorterm is not None:
            env["COLORTERM"] = colorterm
        self.master, slave = pty.openpty()
        self.SetSize(slave, columns, lines)
        self.modes = termios.tcgetattr(slave)
        errors = os.path.join(self.base, "stderr")
        self.started = time.monotonic()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(self.master)
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                os.dup2(slave, 0)
                os.dup2(slave, 1)
                err = os.open(errors, os.O_WRONLY | os.O_CREAT, 0o600)
                os.dup2(err, 2)
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                # As a shell starts it: Python ignores these, and exec keeps that.
                for number in (signal.SIGPIPE, signal.SIGXFSZ):
                    signal.signal(number, signal.SIG_DFL)
                os.chdir(self.directory)
                os.execve(BINARY, [BINARY], env)
            finally:
                os._exit(127)
        os.close(slave)
        self.reading = True
        self.reader = threading.Thread(target=self._Read, daemon=True)
        self.reader.start()

    @staticmethod
    def SetSize(fd, columns, lines):
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", lines, columns, 0, 0))

    def _Read(self):
        while self.reading:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                break
            if not data:
                break
            with self.lock:
                self.output += data
                self.chunks.append((time.monotonic(), data))

    def Close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.Wait()
        self.reading = False
        os.close(self.master)
        self.reader.join(5)
        shutil.rmtree(self.base, ignore_errors=True)

    def Output(self):
        with self.lock:
            return bytes(self.output)

    def Update(self, each=None, step=256):
        """Feeds the emulator what came since; with `each`, in slices of
        `step` bytes, calling it after every slice."""
        data = self.Output()[self.fed:]
        self.fed += len(data)
        if each is None:
            self.terminal.Feed(data)
            return
        for i in range(0, len(data), step):
            self.terminal.Feed(data[i:i + step])
            each()

    def WaitFor(self, test, seconds=TIMEOUT, each=None):
        give_up = time.monotonic() + seconds
        while True:
            self.Update(each)
            if test():
                return True
            if time.monotonic() > give_up:
                return False
            time.sleep(0.02)

    def WaitForScreen(self, frame, lines=25, skip=()):
        """Waits until the emulator shows `frame`; the last difference."""
        difference = [""]

        def Shows():
            difference[0] = self.terminal.Difference(frame, lines, skip)
            return difference[0] == ""

        self.WaitFor(Shows)
        return difference[0]

    def Raw(self):
        return not termios.tcgetattr(self.master)[3] & termios.ICANON

    def Type(self, data):
        os.write(self.master, data)

    def Resize(self, columns, lines):
        self.Update()
        self.columns, self.lines = columns, lines
        self.terminal.screen.resize(lines, columns)
        self.SetSize(self.master, columns, lines)

    def Wait(self, seconds=TIMEOUT):
        """The wait status, or None when the program still runs."""
        give_up = time.monotonic() + seconds
        while self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
                # Its last bytes may still wait in the terminal: the reader
                # ends once it has them all.
                self.reader.join(TIMEOUT)
            elif time.monotonic() > give_up:
                return None
            else:
                time.sleep(0.02)
        return self.status

    def ExitCode(self, seconds=TIMEOUT):
        status = self.Wait(seconds)
        return None if status is None else os.waitstatus_to_exitcode(status)

    def ModesRestored(self):
        return termios.tcgetattr(self.master)[:6] == self.modes[:6]

    def Errors(self):
        with open(os.path.join(self.base, "stderr"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.Close()


def Keys(text):
    """Key presses as a terminal sends them."""
    return text.replace("<Down>", "\x1b[B").replace("<Up>", "\x1b[A").replace("<Enter>", "\r").encode("utf-8")


CODER_ANSWERS = ["Zed", "19", "Ume\u00e5", "zed@example.org", "Vorna", "none", "since '91", "Turbo Pascal 7"]
CODER_FORM = "<Down><Enter>" + "".join(a + "<Enter>" for a in CODER_ANSWERS)


def SgrParameters(output):
    """Every parameter of every SGR sequence in `output`, as numbers."""
    found = []
    for m in re.finditer(rb"\x1b\[([0-9;:]*)m", output):
        found.extend(int(p) if p else 0 for p in re.split(rb"[;:]", m.group(1)))
    return found


BRACKETED_PASTE = 2004 << 5  # as pyte notes a private mode


def PromptProblem(screen):
    """Why the shell's prompt would not start on a fresh line below the
    picture, or "": the cursor in the first column of an empty line with
    nothing below it, under a line that shows something."""
    x, y = screen.cursor.x, screen.cursor.y
    if x != 0:
        return "the cursor in column %d" % (x + 1)
    if any(line.strip() for line in screen.display[y:]):
        return "text on line %d or below" % (y + 1)
    if y > 0:
        above = screen.buffer[y - 1]
        if not screen.display[y - 1].strip() and all(above[c].bg in ("default", "black") for c in range(screen.columns)):
            return "line %d above the prompt shows nothing" % y
    return ""


class PyteTestCase(unittest.TestCase):
    def ExpectEnded(self, session, code):
        self.assertEqual(session.ExitCode(), code, session.Errors())
        session.Update()
        self.assertTrue(session.ModesRestored(), "terminal modes")
        screen = session.terminal.screen
        self.assertFalse(screen.cursor.hidden, "the cursor is shown again")
        self.assertNotIn(BRACKETED_PASTE, screen.mode, "bracketed paste is off")
        margins = screen.margins
        self.assertTrue(margins is None or (margins.top, margins.bottom) == (0, session.lines - 1), margins)


class TestVt102Session(PyteTestCase):
    """A whole session as a VT102-class terminal (no SU/SD, no back-colour
    erase, 16 colours) shows it, over the user's own text."""

    def test_the_curtain_rises_over_the_users_text_and_the_session_ends_as_headless(self):
        prefill = b"".join(b"user text on line %02d %s\r\n" % (i, b"#" * 40) for i in range(1, 25)) + b"$ vorna-apply"
        keys = CODER_FORM + "\x1b"
        status, frames, saved = Headless(keys.replace("\x1b", "<Esc>"))
        self.assertEqual(status, 0)
        with Session(prefill=prefill) as s:
            screen = s.terminal.screen
            user = [s.terminal.Text(line) for line in range(1, 26)]
            seen = {"rising": False, "order": ""}

            def Covered(line):
                return s.terminal.Text(line) != user[line - 1]

            def Watch():
                covered = [Covered(line) for line in range(1, 26)]
                # Covered lines are always the bottom ones: the curtain rises.
                if covered != sorted(covered):
                    seen["order"] = seen["order"] or "lines covered out of order: %r" % covered
                if covered[24] and not covered[0]:
                    seen["rising"] = True

            self.assertTrue(s.WaitFor(lambda: "Quit" in "".join(screen.display), each=Watch))
            self.assertEqual(seen["order"], "")
            self.assertTrue(seen["rising"], "the user's text stays above the rising curtain")
            s.Type(Keys(keys))
            self.ExpectEnded(s, 0)
            self.assertEqual(s.terminal.Difference(frames[-1], skip=(20,)), "")
            self.assertEqual(s.terminal.Text(20).rstrip(), "VORNA.APP saved in " + os.path.realpath(s.directory))
            self.assertEqual((screen.cursor.x, screen.cursor.y), (0, 20), "the prompt follows on line 21")
            with open(os.path.join(s.directory, "VORNA.APP"), "rb") as f:
                self.assertEqual(f.read(), saved)
            self.assertNotRegex(s.Output(), rb"\x1b\[\d*[ST]|\x1b\[r", "no SU, SD or bare margin reset")


class TestEnds(PyteTestCase):
    """After every end, normal or not, the shell's prompt starts on a fresh
    line below the picture, never inside it."""

    FORM = "<Down><Enter>Zed"

    def test_the_prompt_follows_the_picture(self):
        cases = [
            # (what, keys, how it ends, status, a line the picture shows)
            ("the closing", "<Down>", b"\x1b", 0, None),
            ("Ctrl-C in the menu", "<Down>", b"\x03", 255, "^C"),
            ("SIGTERM in a form", self.FORM, signal.SIGTERM, 128 + signal.SIGTERM, "Zed"),
            ("SIGHUP in a form", self.FORM, signal.SIGHUP, 128 + signal.SIGHUP, "Zed"),
            ("Ctrl-C in a form", self.FORM, b"\x03", 255, "Zed"),
        ]
        for what, keys, end, status, shown in cases:
            with self.subTest(what), Session() as s:
                _, frames, _ = Headless(keys)
                s.Type(Keys(keys))
                self.assertEqual(s.WaitForScreen(frames[-1]), "")
                if isinstance(end, bytes):
                    s.Type(end)
                else:
                    os.kill(s.pid, end)
                self.ExpectEnded(s, status)
                screen = s.terminal.screen
                self.assertEqual(PromptProblem(screen), "", screen.display)
                if shown:
                    self.assertTrue(any(shown in line for line in screen.display[:screen.cursor.y]), screen.display)


class TestBracketedPaste(PyteTestCase):
    """A paste goes into the answer being typed and nowhere else: its line
    breaks, Escape and Ctrl-C are no keys, and what does not fit is dropped
    as typing drops it. The form saved is the one typed without them."""

    def test_pastes_fill_only_the_current_answer(self):
        pastes = [
            # (pasted, as typed)
            ("Line1\nLine2\r\n", "Line1Line2"),
            ("4\x1b2\x03\r", "42"),
            ("Ume\u00e5 " + "x" * 40 + "\x1b[A", "Ume\u00e5 " + "x" * 40),
        ]
        rest = CODER_ANSWERS[3:]
        typed = "<Down><Enter>" + "".join(t + "<Enter>" for _, t in pastes) + "".join(a + "<Enter>" for a in rest)
        status, frames, saved = Headless(typed + "<Esc>")
        self.assertEqual(status, 0)
        with Session() as s:
            s.Type(Keys("<Down>"))
            self.assertTrue(s.WaitFor(lambda: BRACKETED_PASTE in s.terminal.screen.mode and
                                      "Quit" in "".join(s.terminal.screen.display)))
            s.Type(Keys("<Enter>"))
            so_far = "<Down><Enter>"
            for pasted, text in pastes:
                _, shown, _ = Headless(so_far + text)
                s.Type(b"\x1b[200~" + pasted.encode("utf-8") + b"\x1b[201~")
                # The answer holds the paste, and no question was answered
                # or asked.
                self.assertEqual(s.WaitForScreen(shown[-1]), "", pasted)
                s.Type(b"\r")
                so_far += text + "<Enter>"
            s.Type(Keys("".join(a + "<Enter>" for a in rest)) + b"\x1b")
            self.ExpectEnded(s, 0)
            with open(os.path.join(s.directory, "VORNA.APP"), "rb") as f:
                self.assertEqual(f.read(), saved)


class TestSavedLine(PyteTestCase):
    """The line that says where the form was saved never passes a control
    character of the directory's name on to the terminal."""

    def test_control_characters_in_the_directory_are_shown_as_question_marks(self):
        # ESC, BEL, CSI as a C1 control in UTF-8 and as a lone byte.
        with Session(subdirectory="forms\x1b[31m\x07\u009b\udc9b2J") as s:
            s.Type(Keys(CODER_FORM + "\x1b"))
            self.ExpectEnded(s, 0)
            shown = os.path.realpath(s.base) + "/forms?[31m???2J"
            self.assertEqual(s.terminal.Text(20).rstrip(), "VORNA.APP saved in " + shown)
            self.assertEqual(s.terminal.screen.cursor.attrs, s.terminal.screen.default_char)
            self.assertTrue(os.path.exists(os.path.join(s.directory, "VORNA.APP")))


class TestTiming(PyteTestCase):
    """Every frame is shown at its virtual time, never before: in the column
    sweeps too, which present at frame boundaries and wait nowhere else."""

    def test_no_frame_is_shown_early(self):
        _, frames, _ = Headless("<Esc>")
        first_time = {}
        for frame in frames:
            first_time.setdefault(tuple(frame.Text(line) for line in range(1, 26)), frame.micros / 1e6)
        with Session() as s:
            s.Type(b"\x1b")
            self.assertEqual(s.ExitCode(), 0)
            with s.lock:
                chunks = list(s.chunks)
            terminal = Terminal(80, 25)
            early, seen = [], set()
            for arrived, data in chunks:
                terminal.Feed(data)
                text = tuple(terminal.Text(line) for line in range(1, 26))
                if text in first_time and text not in seen:
                    seen.add(text)
                    # The program's clock starts after the fork, so this
                    # errs on the late side only.
                    shown = arrived - s.started
                    if shown < first_time[text] - 0.001:
                        early.append("%.3f s shown at %.3f s" % (first_time[text], shown))
            self.assertGreater(len(seen), 5)
            self.assertEqual(early, [])


class TestLinuxConsole(PyteTestCase):
    """As the Linux console: 16 colours only, the VGA colours loaded into the
    console's palette, the flash run through palette entry 0, and the
    palette reset at the end."""

    def test_palette_and_sixteen_colours(self):
        status, frames, _ = Headless("<Esc>")
        self.assertEqual(status, 0)
        with Session(term="linux", terminal=Terminal(80, 25, linux=True)) as s:
            self.assertTrue(s.WaitFor(lambda: "Quit" in "".join(s.terminal.screen.display)))
            s.Type(b"\x1b")
            self.ExpectEnded(s, 0)
            output = s.Output()
            log = s.terminal.palette_log
            self.assertEqual(s.terminal.Difference(frames[-1]), "")

        allowed = {0, 1, 5, 22, 25, 39, 49} | set(range(30, 38)) | set(range(40, 48))
        self.assertEqual(sorted(set(SgrParameters(output)) - allowed), [])
        # All sixteen loaded, each as the VGA shows its text colour.
        loads = [op for op in log if op[0] == "P"]
        first = {}
        for _, index, rgb in loads:
            first.setdefault(index, rgb)
        self.assertEqual(first, {AnsiOf(n): VGA[n] for n in range(1, 16)} | {0: first.get(0)})
        # Entry 0 rises to white step by step, as the DAC does, and goes back.
        zero = [rgb for _, index, rgb in loads if index == 0]
        greys = zero[1:-1]
        self.assertGreater(len(greys), 10)
        self.assertTrue(all(r == g == b for r, g, b in greys))
        self.assertEqual(greys, sorted(greys))
        self.assertEqual(greys[-1], (255, 255, 255))
        self.assertEqual(zero[-1], (0, 0, 0))
        # The palette is reset once, after the last load.
        self.assertEqual(log[-1], ("R",))
        self.assertEqual(log.count(("R",)), 1)
        self.assertNotIn(b"\x1b[?2026$p", output, "no query a console would show as text")
        self.assertNotRegex(output, rb"\x1b\[\d* q", "no cursor style the console lacks")


class TestXtermPalette(PyteTestCase):
    """An xterm-class terminal held to 16 colours (TERM=xterm) that reports
    its colours 17-32 gets the VGA colours loaded there through OSC 4 (the
    user's 16 colours, and mlterm's default background with entry 0, are not
    touched) and its own back at the end; one that does not report them gets
    the 16 colours as they are."""

    OSC4_SET = re.compile(rb"\x1b\]4;(\d+);(rgb:[0-9A-Fa-f/]+)\x1b\\")

    def Session(self, answer_colours, answer_attributes):
        s = Session(term="xterm")
        self.assertTrue(s.WaitFor(lambda: s.Raw() and b"\x1b[c" in s.Output()))
        queries = s.Output()
        for i in range(17, 33):
            self.assertIn(b"\x1b]4;%d;?\x1b\\" % i, queries)
        if answer_colours:
            s.Type(b"".join(b"\x1b]4;%d;rgb:%02x%02x/1111/2222\x1b\\" % (i, i, i) for i in range(17, 33)))
        if answer_attributes:
            s.Type(b"\x1b[?1;2c")
        self.assertTrue(s.WaitFor(lambda: "Quit" in "".join(s.terminal.screen.display)))
        s.Type(b"\x1b")
        self.assertEqual(s.ExitCode(), 0, s.Errors())
        self.assertTrue(s.ModesRestored())
        output = s.Output()
        s.Close()
        # With the palette loaded, colour 0 flashes in the palette, not as
        # bright backgrounds: every colour is one of the entries loaded.
        if answer_colours and answer_attributes:
            colours = re.findall(rb"\x1b\[[0-9;]*?[34]8;5;(\d+)", output)
            self.assertTrue(colours)
            self.assertEqual(sorted(set(int(c) for c in colours) - set(range(17, 33))), [])
        else:
            allowed = {0, 5, 22, 25, 39, 49} | set(range(30, 38)) | set(range(40, 48)) | set(range(90, 98))
            allowed |= set(range(100, 108))
            self.assertEqual(sorted(set(SgrParameters(output)) - allowed), [])
        return [(int(m.group(1)), m.group(2).decode()) for m in self.OSC4_SET.finditer(output)]

    def test_reported_colours_are_replaced_and_restored(self):
        sets = self.Session(True, True)
        first = {}
        for index, spec in sets:
            first.setdefault(index, spec)
        self.assertEqual({i: first[i] for i in first if i != 17},
                         {17 + n: "rgb:%02x/%02x/%02x" % VGA[n] for n in range(1, 16)})
        self.assertEqual(sets[-16:], [(i, "rgb:%02x%02x/1111/2222" % (i, i)) for i in range(17, 33)])

    def test_without_colours_reported_the_palette_is_left_alone(self):
        self.assertEqual(self.Session(False, True), [])

    def test_a_terminal_that_answers_nothing_is_waited_for_only_briefly(self):
        started = time.monotonic()
        self.assertEqual(self.Session(False, False), [])
        _, frames, _ = Headless("<Esc>")
        self.assertLess(time.monotonic() - started, frames[-1].micros / 1e6 + 10)


def ThemedScreen(foreground, background):
    """A pyte screen whose own colours (a light or a dark theme) are
    `foreground` on `background`."""

    class Themed(ErasingScreen):
        @property
        def default_char(self):
            return pyte.screens.Char(data=" ", fg=foreground, bg=background)

    return Themed


class TestThemes(PyteTestCase):
    """In a light theme as in a dark one (the terminal's own colours), as
    urxvt's 256 colours (bce, asked nothing: pyte shows the tail of a query
    as text) in a terminal larger than the screen: the cell under the
    cursor in a form carries the VGA's grey (256 colours' a8a8a8), so that a
    cursor drawn in the cell's colours is grey, not the theme's; everything
    outside the 80 x 25 is black (000000), not the theme's background; and on
    the Linux console every palette load of the flash is followed by a
    carriage return in the same write, which makes xterm show it."""

    THEMES = [("light", "black", "white"), ("dark", "white", "black")]

    def test_cursor_cell_outside_and_palette_in_each_theme(self):
        for name, foreground, background in self.THEMES:
            with self.subTest(name):
                terminal = Terminal(100, 30, ThemedScreen(foreground, background))
                with Session(100, 30, term="rxvt-unicode-256color", terminal=terminal) as s:
                    screen = s.terminal.screen
                    s.Type(b"\r")
                    self.assertTrue(s.WaitFor(lambda: "Your handle:" in s.terminal.Text(10) and not screen.cursor.hidden
                                              and (screen.cursor.x, screen.cursor.y) == (18, 9)))
                    cell = screen.buffer[9][18]
                    self.assertEqual((cell.data, cell.fg, cell.bg), (" ", "a8a8a8", "000000"))
                    outside = [(x, y) for y in range(30) for x in range(100) if (x >= 80 or y >= 25) and
                               (screen.buffer[y][x].bg != "000000" or screen.buffer[y][x].data != " ")]
                    self.assertEqual(outside[:3], [])
                with Session(term="linux", terminal=Terminal(80, 25, ThemedScreen(foreground, background),
                                                             linux=True)) as s:
                    self.assertTrue(s.WaitFor(lambda: "Quit" in "".join(s.terminal.screen.display)))
                    s.Type(b"\x1b")
                    self.ExpectEnded(s, 0)
                    with s.lock:
                        chunks = [data for _, data in s.chunks]
                # A write may reach the reader in pieces, never two in one
                # piece before the flash is over: loads of the flash come
                # one frame a piece, each ending with its carriage return.
                flash = [c for c in chunks if re.fullmatch(rb"(\x1b\]P0([0-9a-f]{2})\2\2)+\r", c)]
                self.assertGreater(len(flash), 40, [c for c in chunks if c.startswith(b"\x1b]P0")][:5])


class TestNoBackColourErase(PyteTestCase):
    """A terminal without bce (TERM=screen): every cell's background is the
    headless frame's, in the menu and in a form."""

    def test_backgrounds_without_bce(self):
        steps = ["<Down>", "<Enter>Zed<Enter>19<Enter>", "Ume\u00e5<Enter>zed@example.org<Enter>",
                 "Vorna<Enter>none<Enter>since '91<Enter>Turbo Pascal 7<Enter>"]
        with Session(term="screen", terminal=Terminal(80, 25, NoBceScreen)) as s:
            typed = ""
            for step in steps:
                typed += step
                _, frames, _ = Headless(typed)
                s.Type(Keys(step))
                self.assertEqual(s.WaitForScreen(frames[-1]), "", typed)
            # The closing picture, but for the line that says where the form went.
            _, frames, _ = Headless(typed + "<Esc>")
            s.Type(b"\x1b")
            self.ExpectEnded(s, 0)
            self.assertEqual(s.terminal.Difference(frames[-1], skip=(20,)), "")


class Test80x24(PyteTestCase):
    """80 x 24 (tmux with its status line, GNU screen) is enough: lines 1-24
    show, and the closing picture ends in place."""

    def test_menu_and_end_in_24_lines(self):
        _, menu, _ = Headless("<Down>")
        _, closing, _ = Headless("<Down><Esc>")
        with Session(80, 24) as s:
            s.Type(Keys("<Down>"))
            self.assertEqual(s.WaitForScreen(menu[-1], lines=24), "")
            s.Type(b"\x1b")
            self.ExpectEnded(s, 0)
            self.assertEqual(s.terminal.Difference(closing[-1], lines=24), "")
            screen = s.terminal.screen
            self.assertEqual((screen.cursor.x, screen.cursor.y), (0, 19))


NOTICE = "Vorna Apply needs a terminal of at least 80 x 24; this one is %d x %d."


class TestResize(PyteTestCase):
    """Shrunk below 80 x 24, the program is held with its keys and shows the
    whole notice; grown again, it repaints and goes on."""

    def ShowsNotice(self, s, columns, lines):
        words = " ".join(line.strip() for line in s.terminal.screen.display if line.strip())
        return words == NOTICE % (columns, lines)

    def ShrinkTypeGrow(self, s, typed):
        s.Resize(60, 20)
        self.assertTrue(s.WaitFor(lambda: self.ShowsNotice(s, 60, 20)), s.terminal.screen.display)
        s.Type(Keys(typed))
        time.sleep(0.5)
        s.Update()
        self.assertTrue(self.ShowsNotice(s, 60, 20), "the keys typed act on nothing shown")
        s.Resize(80, 25)

    def test_in_the_menu_and_in_a_form(self):
        with Session() as s:
            _, frames, _ = Headless("")
            self.assertEqual(s.WaitForScreen(frames[-1]), "")
            self.ShrinkTypeGrow(s, "<Down>")
            _, frames, _ = Headless("<Down>")
            self.assertEqual(s.WaitForScreen(frames[-1]), "")
            s.Type(Keys("<Enter>Ze"))
            _, frames, _ = Headless("<Down><Enter>Ze")
            self.assertEqual(s.WaitForScreen(frames[-1]), "")
            self.ShrinkTypeGrow(s, "d<Enter>")
            _, frames, _ = Headless("<Down><Enter>Zed<Enter>")
            self.assertEqual(s.WaitForScreen(frames[-1]), "")
            s.Type(b"\x1b")
            _, frames, _ = Headless("<Down><Enter>Zed<Enter><Esc>")
            self.assertEqual(s.WaitForScreen(frames[-1]), "")
            s.Type(b"y")
            _, frames, _ = Headless("<Down><Enter>Zed<Enter><Esc>y")
            self.assertEqual(s.WaitForScreen(frames[-1]), "")

    def test_the_clock_stands_still_while_held(self):
        _, frames, _ = Headless("")
        opening = frames[-1].micros / 1e6  # the menu is complete
        with Session() as s:
            self.assertTrue(s.WaitFor(lambda: len(s.Output()) > 0))
            s.Resize(60, 20)
            self.assertTrue(s.WaitFor(lambda: self.ShowsNotice(s, 60, 20)))
            time.sleep(opening + 1)
            grown = time.monotonic()
            s.Resize(80, 25)
            self.assertEqual(s.WaitForScreen(frames[-1]), "")
            # The rest of the opening still had to run.
            self.assertGreater(time.monotonic() - grown, 0.3)


# ---- The renderer's bytes replayed, frame by frame, with frames skipped.

REPLAY = os.environ.get("VORNA_RENDER_REPLAY", "")
WHOLE_RUN_KEYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "whole_run.keys")
# The skip patterns the replay knows (frame_skips.h).
SKIP_PATTERNS = ["all", "every2+0", "every2+1", "every3+0", "every3+2", "every5+0", "every5+3", "random50/1",
                 "random50/2", "random50/3", "random25/4", "random80/5", "random10/6", "moving1", "moving2",
                 "moving3", "moving5", "moving8", "moving20"]
OSC4_LOAD = re.compile(rb"\x1b\]4;(\d+);rgb:([0-9a-f]{2})/([0-9a-f]{2})/([0-9a-f]{2})\x1b\\")


def Replays(mode, erases, columns, lines, patterns):
    """The replays of the whole run, one a pattern: (pattern, first bytes,
    frames), each frame (number, cursor, colours, rgb, rows, bytes) as the
    replay program writes them."""
    with tempfile.TemporaryDirectory() as directory:
        out = subprocess.run([REPLAY, WHOLE_RUN_KEYS, mode, "1" if erases else "0", str(columns), str(lines),
                              ",".join(patterns)], cwd=directory, stdout=subprocess.PIPE, check=True,
                             timeout=TIMEOUT * 5).stdout
    at = 0

    def Line():
        nonlocal at
        end = out.index(b"\n", at)
        line, at = out[at:end].decode("ascii"), end + 1
        return line

    def Bytes(length):
        nonlocal at
        data, at = out[at:at + length], at + length
        return data

    replays = []
    while at < len(out):
        pattern = Line().split(" ", 1)[1]
        start = Bytes(int(Line().split(" ")[1]))
        frames = []
        while True:
            header = Line()
            if header == "end":
                break
            m = re.fullmatch(r"frame (\d+) cursor=(\d+),(\d+),(\d) colours=([0-9,]+) rgb=([0-9a-f,]+) bytes=(\d+)", header)
            rows = [Line() for _ in range(25)]
            colours = tuple(int(c) for c in m.group(5).split(","))
            rgb = [tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)) for c in m.group(6).split(",")]
            frames.append((int(m.group(1)), (int(m.group(2)), int(m.group(3)), m.group(4) == "1"), colours, rgb, rows,
                           Bytes(int(m.group(7)))))
        replays.append((pattern, start, frames))
    return replays


class TestSkippedFrames(unittest.TestCase):
    """The renderer's bytes for the whole run (the opening, the three forms,
    Quit), with frames skipped as a host that falls behind skips them, fed
    into pyte: after every frame sent, every cell shows the frame's (glyph,
    foreground with its intensity, background; the foreground of a blank
    only under a visible cursor, which is drawn in it), and so do the cursor,
    what lies outside the screen, and the palette loaded."""

    def PyteColour(self, mode, colour):
        """The colour a cell given `colour` has in pyte, and whether bold."""
        if mode in ("16", "linux"):
            return ANSI_NAMES[colour & 7], colour >= 8
        if mode in ("256", "osc4"):
            return pyte.graphics.FG_BG_256[colour], False
        return "%06x" % colour, False

    def Replay(self, mode, erases, columns=80, lines=25, screen_class=None):
        if not REPLAY:
            self.fail("VORNA_RENDER_REPLAY names no replay program")
        screen_class = screen_class or (ErasingScreen if erases else NoBceScreen)
        black = self.PyteColour(mode, 16 if mode in ("256", "osc4") else 0)[0]
        outside = [(x, y) for y in range(lines) for x in range(columns) if x >= 80 or y >= 25]
        failures = []
        for pattern, start, frames in Replays(mode, erases, columns, lines, SKIP_PATTERNS):
            terminal = Terminal(columns, lines, screen_class, linux=mode == "linux")
            terminal.Feed(start)
            screen = terminal.screen
            osc4 = {}
            expected = {}  # (row, colours) -> the cells pyte should show

            def Expected(row, colours):
                key = (row, colours)
                if key not in expected:
                    cells = []
                    for i in range(0, 320, 4):
                        code, attribute = int(row[i:i + 2], 16), int(row[i + 2:i + 4], 16)
                        fg, bold = self.PyteColour(mode, colours[attribute & 15])
                        bg, _ = self.PyteColour(mode, colours[(attribute >> 4) & 7])
                        cells.append((" " if Blank(code) else Glyph(code), fg, bg, bold))
                    expected[key] = cells
                return expected[key]

            def FirstDifference(number, cursor, colours, rgb, rows):
                for y in range(min(lines, 25)):
                    line = screen.buffer[y]
                    shown = [(c.data, c.fg, c.bg, c.bold) for c in (line[x] for x in range(80))]
                    want = Expected(rows[y], colours)
                    column, row, visible = cursor
                    for x in range(80):
                        if shown[x] == want[x]:
                            continue
                        # A blank shows its background alone, but under the cursor.
                        if (want[x][0] == " " and shown[x][0] == " " and shown[x][2] == want[x][2]
                                and not (visible and (x + 1, y + 1) == (min(max(column, 1), 80), row))):
                            continue
                        return "cell %d,%d: %r, not %r" % (x + 1, y + 1, shown[x], want[x])
                for x, y in outside:
                    c = screen.buffer[y][x]
                    if c.data != " " or c.bg != black:
                        return "cell %d,%d outside the screen: %r" % (x + 1, y + 1, c)
                column, row, visible = cursor
                if screen.cursor.hidden == visible:
                    return "cursor %s" % ("hidden" if visible else "shown")
                if visible and (screen.cursor.x, screen.cursor.y) != (column - 1, row - 1):
                    return "cursor at %d,%d, not %d,%d" % (screen.cursor.x + 1, screen.cursor.y + 1, column, row)
                if mode == "linux":
                    loaded = [terminal.palette.get(AnsiOf(n)) for n in range(16)]
                    if loaded != rgb:
                        return "palette %r, not %r" % (loaded, rgb)
                if mode == "osc4":
                    loaded = [osc4.get(17 + n) for n in range(16)]
                    if loaded != rgb:
                        return "palette %r, not %r" % (loaded, rgb)
                return ""

            for number, cursor, colours, rgb, rows, data in frames:
                terminal.Feed(data)
                for m in OSC4_LOAD.finditer(data):
                    osc4[int(m.group(1))] = tuple(int(m.group(i), 16) for i in (2, 3, 4))
                difference = FirstDifference(number, cursor, colours, rgb, rows)
                if difference:
                    failures.append("%s, frame %d: %s" % (pattern, number, difference))
                    break
            self.assertGreater(len(frames), 50 if pattern != "random10/6" else 20, pattern)
        self.assertEqual(failures, [], "\n".join(failures))

    def test_vt102(self):
        self.Replay("16", False)

    def test_vt102_in_24_lines(self):
        self.Replay("16", False, 80, 24)

    def test_xterm_16_colours(self):
        self.Replay("16", True)

    def test_linux_console(self):
        self.Replay("linux", True)

    def test_256_colours_larger(self):
        self.Replay("256", True, 100, 30)

    def test_true_colour(self):
        # Erases in the default foreground: the cell under the cursor must
        # have been written in its own.
        self.Replay("true", True, screen_class=DefaultForegroundErasingScreen)

    def test_osc4_palette_larger(self):
        self.Replay("osc4", True, 100, 30)

    def test_16_colours_without_erases_larger(self):
        self.Replay("16", False, 97, 31)


# Every signal whose default action ends the process, of those this
# architecture has (SIGSTKFLT and SIGEMT are not everywhere), and how the
# run ends. SIGPIPE is not among them: the program ignores it, so that a
# reader that went away is a failed write.
FATAL = [name for name in ["SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGBUS", "SIGFPE", "SIGSEGV", "SIGUSR1",
                           "SIGUSR2", "SIGALRM", "SIGSTKFLT", "SIGEMT", "SIGXCPU", "SIGVTALRM", "SIGPROF", "SIGIO",
                           "SIGPWR", "SIGSYS", "SIGRTMIN", "SIGRTMAX"]
         if hasattr(signal, name)]
ENDING = {"SIGINT": 255, "SIGTERM": 128 + signal.SIGTERM, "SIGHUP": 128 + signal.SIGHUP}


class TestSignals(PyteTestCase):
    """Every signal that ends the process hands the terminal back: modes,
    cursor, colours, margins and (on the Linux console) the palette."""

    def Run(self, name):
        number = getattr(signal, name)
        with Session(term="linux", terminal=Terminal(80, 25, linux=True)) as s:
            if not s.WaitFor(lambda: s.Raw() and len(s.Output()) > 2000):
                return name + ": never started"
            s.Update()
            os.kill(s.pid, number)
            status = s.Wait()
            s.Update()
            problems = []
            if status is None:
                problems.append("still running")
            elif name in ENDING:
                if os.waitstatus_to_exitcode(status) != ENDING[name]:
                    problems.append("status %d" % os.waitstatus_to_exitcode(status))
            elif not os.WIFSIGNALED(status) or os.WTERMSIG(status) != number:
                problems.append("not ended by the signal: %r" % os.waitstatus_to_exitcode(status))
            if not s.ModesRestored():
                problems.append("modes")
            if s.terminal.screen.cursor.hidden:
                problems.append("cursor hidden")
            if s.terminal.screen.cursor.attrs != s.terminal.screen.default_char:
                problems.append("colours not reset")
            if not s.terminal.palette_log or s.terminal.palette_log[-1] != ("R",):
                problems.append("palette not reset")
            if BRACKETED_PASTE in s.terminal.screen.mode:
                problems.append("bracketed paste on")
            prompt = PromptProblem(s.terminal.screen)
            if prompt and not prompt.startswith("line"):
                problems.append("prompt: " + prompt)
            return (name + ": " + ", ".join(problems)) if problems else ""

    def test_every_fatal_signal(self):
        names = FATAL + sorted(ENDING)
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(self.Run, names))
        self.assertEqual([r for r in results if r], [])


class TestGnuScreen(unittest.TestCase):
    """GNU screen, detached (80 x 24, TERM=screen, no bce): the menu, and the
    closing picture in place after the end."""

    def Screen(self, *arguments):
        return subprocess.run(["screen", "-S", self.name] + list(arguments), env=self.env, capture_output=True,
                              timeout=TIMEOUT)

    def Hardcopy(self):
        path = os.path.join(self.directory, "hardcopy")
        if os.path.exists(path):
            os.unlink(path)
        self.Screen("-p", "0", "-X", "hardcopy", path)
        give_up = time.monotonic() + 5
        while not os.path.exists(path) and time.monotonic() < give_up:
            time.sleep(0.05)
        if not os.path.exists(path):
            return []
        with open(path, encoding="latin-1") as f:
            return f.read().split("\n")

    def WaitForText(self, frame, lines):
        give_up = time.monotonic() + TIMEOUT
        while True:
            shown = self.Hardcopy()
            # A hardcopy holds the low byte of each character's code point.
            want = ["".join(chr(ord(c) & 0xFF) for c in frame.Text(line)).rstrip() for line in range(1, lines + 1)]
            got = [line.rstrip() for line in shown[:lines]]
            if got == want:
                return ""
            if time.monotonic() > give_up:
                return "\n".join(got)
            time.sleep(0.1)

    def test_menu_and_closing_picture(self):
        if shutil.which("screen") is None:
            self.fail("GNU screen is not installed")
        self.directory = tempfile.mkdtemp(prefix="vorna-screen-")
        self.name = "vorna-%d" % os.getpid()
        sockets = os.path.join(self.directory, "sockets")
        os.mkdir(sockets, 0o700)
        self.env = dict(os.environ, SCREENDIR=sockets, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("STY", None)
        self.env.pop("TMUX", None)
        rc = os.path.join(self.directory, "screenrc")
        with open(rc, "w") as f:
            f.write("defutf8 on\nstartup_message off\nterm screen\n")
        script = "cd %s && %s; echo $? > status; sleep 600" % (self.directory, BINARY)
        try:
            started = self.Screen("-c", rc, "-U", "-d", "-m", "sh", "-c", script)
            self.assertEqual(started.returncode, 0, started.stderr)
            _, menu, _ = Headless("<Down>")
            _, closing, _ = Headless("<Down><Esc>")
            self.Screen("-p", "0", "-X", "stuff", "\x1b[B")
            self.assertEqual(self.WaitForText(menu[-1], 24), "")
            self.Screen("-p", "0", "-X", "stuff", "\x1b")
            give_up = time.monotonic() + TIMEOUT
            status = os.path.join(self.directory, "status")
            while not os.path.exists(status) and time.monotonic() < give_up:
                time.sleep(0.05)
            with open(status) as f:
                self.assertEqual(f.read().strip(), "0")
            self.assertEqual(self.WaitForText(closing[-1], 24), "")
        finally:
            self.Screen("-X", "quit")
            shutil.rmtree(self.directory, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
