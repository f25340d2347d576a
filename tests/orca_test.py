#!/usr/bin/python3
"""A blind person's way through the program with a real screen reader:
Orca on an X server of the test's own (Xvfb, a window manager, a D-Bus
session and the accessibility bus), speaking through speech-dispatcher and
espeak-ng into a PulseAudio null sink, driven by keys that xdotool types as
a person would. What Orca says is read from its debug log; whether each
utterance was voiced whole, or cut off by the next (a key's echo, a newer
announcement), from speech-dispatcher's log.

The page, in Chromium and in Firefox ESR: the menu by arrows as the page
opens (with no command of Orca's), the way out said first; a form with an
empty answer, a full field refused twice, the quit question declined and
confirmed; a whole form saved, where the file went, the file the headless
run's; Tab out to the page's controls and Shift+Tab back; the closing
text, once. The line mode (--plain) in xfce4-terminal, a VTE terminal: each
answer on its question's line on the braille line, the refusals and the
quit question heard, the file the headless run's.

Usage: orca_test.py VORNA_APPLY [unittest arguments]; VORNA_PAGE_DIR names
the built page. A missing peer fails under CI (CI=true) and skips
elsewhere.
"""

import hashlib
import html
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
from x_server import start_xvfb  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/release/vorna-apply")
PAGE_DIR = os.environ.get("VORNA_PAGE_DIR", "")
PYTHON = "/usr/bin/python3"  # Orca's own, with pyatspi
TIMEOUT = 60  # seconds for any one thing to be said: generous, for a loaded machine
PEERS = ("Xvfb", "xdotool", "openbox", "dbus-daemon", "pulseaudio", "speech-dispatcher", "espeak-ng", "orca")

LEAVE = "Tab leaves the program for the page's controls; Shift+Tab comes back."


def Missing(*programs):
    return [p for p in programs if shutil.which(p) is None]


def Normal(text):
    return " ".join(text.replace("\u00a0", " ").split())


class ScreenReader:
    """Orca and everything it needs, each process of its own, in `root`."""

    def __init__(self, root):
        self.root = root
        self.processes = []
        self.orca_log = os.path.join(root, "orca.log")
        self.speech_log = os.path.join(root, "speech", "speech-dispatcher.log")
        try:
            self._StartAll(root)
        except BaseException:
            self.Close()
            raise

    def _StartAll(self, root):
        for d in ("home", "run", "config", "cache", "data", "speech"):
            os.makedirs(os.path.join(root, d), mode=0o700, exist_ok=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
            "HOME": os.path.join(root, "home"), "XDG_RUNTIME_DIR": os.path.join(root, "run"),
            "XDG_CONFIG_HOME": os.path.join(root, "config"), "XDG_CACHE_HOME": os.path.join(root, "cache"),
            "XDG_DATA_HOME": os.path.join(root, "data"), "GTK_MODULES": "gail:atk-bridge", "GNOME_ACCESSIBILITY": "1",
        }
        self.env["DISPLAY"] = self._StartX()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._StartBus()
        self._Start(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                     "-L", "module-native-protocol-unix", "-L", "module-null-sink sink_name=quiet", "-L", "module-always-sink"],
                    "pulseaudio.log")
        self._WaitFor(lambda: os.path.exists(os.path.join(root, "run", "pulse", "native")), "PulseAudio's socket")
        self._Start(["speech-dispatcher", "-s", "-t", "0", "-l", "5", "-L", os.path.join(root, "speech")], "speechd.out")
        self._WaitFor(lambda: os.path.exists(os.path.join(root, "run", "speech-dispatcher", "speechd.sock")),
                      "speech-dispatcher's socket")
        self._Start(["openbox"], "openbox.log")
        # Orca's launcher, as it is but for two things: its debug log written
        # a line at a time (so that it can be read while Orca runs), and no
        # refusal to start beside another user's Orca (each test has a
        # desktop of its own).
        launcher = os.path.join(root, "orca")
        with open(shutil.which("orca")) as original, open(launcher, "w") as copy:
            text = original.read()
            text = text.replace("open(args.debug_file, 'w')", "open(args.debug_file, 'w', buffering=1)")
            text = text.replace("    if otherOrcas():", "    if False:")
            copy.write(text)
        self._Start([PYTHON, launcher, "--debug-file=" + self.orca_log], "orca.out")
        self.WaitSaid("Screen reader on.")

    def _StartX(self):
        process, display = start_xvfb()
        self.processes.append(process)
        return display

    def _StartBus(self):
        read, write = os.pipe()
        process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=%d" % write],
                                   pass_fds=(write,), env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.processes.append(process)
        os.close(write)
        with os.fdopen(read, "r") as f:
            return f.readline().strip()

    def _Start(self, command, log, **options):
        with open(os.path.join(self.root, log), "w") as out:
            process = subprocess.Popen(command, env=options.pop("env", self.env), stdout=out, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True, **options)
        self.processes.append(process)
        return process

    def Start(self, command, log, **options):
        """A program of the test's on this desktop (a browser, a terminal)."""
        return self._Start(command, log, **options)

    def _WaitFor(self, test, what, seconds=TIMEOUT):
        give_up = time.monotonic() + seconds
        while not test():
            if time.monotonic() > give_up:
                raise AssertionError("no %s in %d s" % (what, seconds))
            time.sleep(0.05)

    def Close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    # ---- Keys, as a person types them.

    def Keys(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "150", *keys], env=self.env, check=True, timeout=TIMEOUT)

    def Type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "150", text], env=self.env, check=True, timeout=TIMEOUT)

    def WaitForWindow(self, name):
        self._WaitFor(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=self.env,
                                             capture_output=True).stdout.strip() != b"", "window " + name)

    # ---- What Orca said: its debug log's SPEECH OUTPUT and BRAILLE LINE
    # entries (an entry runs on to the next line that starts with a time).

    def Entries(self):
        if not os.path.exists(self.orca_log):
            return [], []
        with open(self.orca_log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        entries = re.split(r"\n(?=\d\d:\d\d:\d\d\.\d+ - )", text)
        said, braille = [], []
        for entry in entries:
            if " - SPEECH OUTPUT: '" in entry:
                # The text, then the voice's settings, if any.
                body = entry.split(" - SPEECH OUTPUT: '", 1)[1]
                found = re.match(r"(.*)'\s*(?:\{.*\}|\[.*\])?\s*$", body, re.DOTALL)
                said.append(Normal(found.group(1) if found else body))
            elif " - BRAILLE LINE:  '" in entry:
                body = entry.split(" - BRAILLE LINE:  '", 1)[1]
                braille.append(body[:body.rfind("'")])
        return said, braille

    def Said(self):
        return self.Entries()[0]

    def Mark(self):
        """Where what is said from now on starts."""
        said, braille = self.Entries()
        return len(said), len(braille)

    def WaitSaid(self, text, since=(0, 0), seconds=TIMEOUT):
        """Waits until Orca has said `text` (whole, or a pattern) since
        `since`, and speech-dispatcher has voiced it to its end; gives what
        was said since then."""
        want = Normal(text) if isinstance(text, str) else text

        def Found():
            said = self.Said()[since[0]:]
            return any(s == want if isinstance(want, str) else want.search(s) for s in said)

        try:
            self._WaitFor(Found, "%r said" % text, seconds)
            if isinstance(want, str) and len(want) > 3:
                self._WaitFor(lambda: self.Fate(want) in ("voiced", "cut"), "the end of %r" % text, seconds)
        except AssertionError as e:
            raise AssertionError("%s; said: %s" % (e, self.Said()[since[0]:])) from None
        return self.Said()[since[0]:]

    def WaitBraille(self, text, since=(0, 0), seconds=TIMEOUT):
        try:
            self._WaitFor(lambda: any(text in b for b in self.Entries()[1][since[1]:]), "braille %r" % text, seconds)
        except AssertionError as e:
            raise AssertionError("%s; braille: %s" % (e, self.Entries()[1][since[1]:][-8:])) from None

    # ---- What speech-dispatcher did with each utterance: voiced to its end,
    # cut off (stopped) by the next, or dropped before it began.

    def Fates(self):
        fates = []
        if not os.path.exists(self.speech_log):
            return fates
        with open(self.speech_log, encoding="utf-8", errors="replace") as f:
            for line in f:
                if "MSG before index marking: |" in line:
                    ssml = line.split("MSG before index marking: |", 1)[1].rsplit("|", 1)[0]
                    fates.append([Normal(html.unescape(re.sub(r"<[^>]*>", "", ssml))), "dropped"])
                elif "Event from output module while speaking: |70" in line and fates:
                    event = line.split("|70", 1)[1][:1]
                    if event == "1" and fates[-1][1] == "dropped":
                        fates[-1][1] = "begun"
                    elif event == "2" and fates[-1][1] == "begun":
                        fates[-1][1] = "voiced"
                    elif event == "3":
                        fates[-1][1] = "cut"
        return fates

    def Fate(self, text):
        """The last fate of an utterance of `text`. speech-dispatcher has
        the words with the names of the symbols between them that it says
        ("left paren", "dash"): `text`'s letters and figures come in its
        own in order, with not many more."""
        want = re.sub(r"[^a-z0-9]", "", text.lower())
        for said, fate in reversed(self.Fates()):
            have = re.sub(r"[^a-z0-9]", "", said.lower())
            rest = iter(have)
            if len(have) <= 2 * len(want) + 40 and all(c in rest for c in want):
                return fate
        return None


def Headless(keys, directory):
    """VORNA.APP of the headless run of `keys` in `directory`."""
    subprocess.run([BINARY, "--headless"], input=keys.encode(), cwd=directory, check=False, timeout=TIMEOUT,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(directory, "VORNA.APP"), "rb") as f:
        return f.read()


class ScreenReaderTestCase(unittest.TestCase):
    peers = PEERS

    def setUp(self):
        missing = Missing(*self.peers)
        if missing:
            if os.environ.get("CI") == "true":
                self.fail("missing under CI: " + ", ".join(missing))
            self.skipTest("missing: " + ", ".join(missing))
        self.root = tempfile.mkdtemp(prefix="vorna-orca-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.reader = ScreenReader(self.root)
        self.addCleanup(self.reader.Close)

    def Voiced(self, text):
        self.assertEqual(self.reader.Fate(text), "voiced", "%r was not voiced whole: %s" % (text, self.reader.Fates()[-6:]))

    def Step(self, do, *expected, braille=None):
        """Does `do` (keys), then waits for each of `expected` to be said
        and voiced whole, in order; gives what was said."""
        mark = self.reader.Mark()
        do()
        said = []
        for text in expected:
            said = self.reader.WaitSaid(text, mark)
            # (A key's echo is cut off by the next key, as it should be.)
            if isinstance(text, str) and len(text) > 3:
                self.Voiced(text)
        if braille:
            self.reader.WaitBraille(braille, mark)
        return said


class TestPage(ScreenReaderTestCase):
    """The page with Orca, as a person who has never seen it would use it."""

    def setUp(self):
        super().setUp()
        if not os.path.exists(os.path.join(PAGE_DIR, "index.html")):
            self.fail("VORNA_PAGE_DIR must name the built page")
        self.reader.Start([PYTHON, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", PAGE_DIR], "http.log")
        log = os.path.join(self.root, "http.log")

        def Served():
            with open(log) as f:
                return re.search(r"port (\d+)", f.read())

        self.reader._WaitFor(Served, "the page's server")
        self.url = "http://127.0.0.1:%s/" % Served().group(1)
        self.downloads = os.path.join(self.root, "home", "Downloads")
        os.makedirs(self.downloads)

    def OpenChromium(self):
        self.reader.Start(["chromium", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync", "--force-renderer-accessibility",
                           "--user-data-dir=" + os.path.join(self.root, "chromium"), "--window-position=0,0",
                           "--window-size=1200,900", self.url], "chromium.log")

    def OpenFirefox(self):
        profile = os.path.join(self.root, "firefox")
        os.makedirs(profile)
        prefs = {
            "browser.download.dir": self.downloads, "browser.download.folderList": 2, "browser.download.useDownloadDir": True,
            "browser.shell.checkDefaultBrowser": False, "browser.aboutwelcome.enabled": False,
            "datareporting.policy.dataSubmissionEnabled": False, "toolkit.telemetry.reportingpolicy.firstRun": False,
            "browser.startup.homepage_override.mstone": "ignore", "app.update.auto": False,
        }
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in prefs.items():
                f.write('user_pref("%s", %s);\n' % (name, "true" if value is True else "false" if value is False else
                                                     value if isinstance(value, int) else '"%s"' % value))
        self.reader.Start(["firefox-esr", "--no-remote", "--profile", profile, self.url], "firefox.log")

    def Downloaded(self):
        """The downloaded VORNA.APP, once it is whole."""
        path = os.path.join(self.downloads, "VORNA.APP")
        self.reader._WaitFor(lambda: os.path.exists(path) and os.path.getsize(path) > 0 and
                             not os.path.exists(path + ".part") and not os.path.exists(path + ".crdownload"),
                             "the download")
        with open(path, "rb") as f:
            return f.read()

    def Visit(self, firefox):
        r = self.reader
        mark = r.Mark()
        if firefox:
            self.OpenFirefox()
        else:
            self.OpenChromium()
        # As it opens: the menu's first item, and first of what the program
        # says, the way out. Orca is in its focus mode by itself.
        said = r.WaitSaid("Apply as a Vga Artist.", mark)
        r.WaitSaid(LEAVE, mark)
        self.Voiced(LEAVE)
        self.assertIn("Focus mode", said)
        self.assertEqual(r.Said()[mark[0]:].count(Normal(LEAVE)), 1)
        # The bar by the arrows, on the braille line too.
        self.Step(lambda: r.Keys("Down"), "Apply as a Coder.", braille="Apply as a Coder")
        self.Step(lambda: r.Keys("Up"), "Apply as a Vga Artist.", braille="Apply as a Vga Artist")

        # The artist's form: its first question with the focus, once.
        said = self.Step(lambda: r.Keys("Return"), "Your handle (at most 25 characters): entry.",
                         "Apply as a Vga Artist: 8 questions. Question 1 of 8.")
        # An empty answer is refused with its reason.
        self.Step(lambda: r.Keys("Return"), "An answer cannot be empty: type at least one character.")
        # The answer on the braille line with its question; the next
        # question said once.
        self.Step(lambda: r.Type("Zed"), "d", braille="Your handle (at most 25 characters): Zed")
        said = self.Step(lambda: r.Keys("Return"), "Ya age (at most 2 characters): Question 2 of 8.")
        self.assertEqual(said.count("Ya age (at most 2 characters): Question 2 of 8."), 1)
        # A full field, refused once typing pauses; again, and said again.
        full = "The answer is full: this question takes at most 2 characters."
        self.Step(lambda: r.Type("190"), full)
        self.Step(lambda: r.Type("7"), "7", full)
        # The quit question, declined, then confirmed.
        quit = "Quit (y/n)? y or Esc quits this form without saving it; any other key goes back to the question."
        self.Step(lambda: r.Keys("Escape"), quit)
        self.Step(lambda: r.Type("n"), "No. Ya age (at most 2 characters):")
        self.Step(lambda: r.Keys("Escape"), quit)
        self.Step(lambda: r.Type("y"), "Apply as a Vga Artist.",
                  "Yes Form abandoned: nothing was saved, and VORNA.APP is as it was.")

        # The coder's form, answered whole and saved.
        answers = ["Zed", "19", "Town", "zed", "V", "none", "91", "TP7"]
        self.Step(lambda: r.Keys("Down"), "Apply as a Coder.")
        self.Step(lambda: r.Keys("Return"), "Apply as a Coder: 8 questions. Question 1 of 8.")
        for i, answer in enumerate(answers[:-1]):
            self.Step(lambda: (r.Type(answer), r.Keys("Return")), re.compile(r"Question %d of 8\.$" % (i + 2)))
        saved = "Saving VORNA.APP... Done! VORNA.APP saved and downloaded to your downloads folder."
        reference = Headless("<Down><Enter>" + "".join(a + "<Enter>" for a in answers), self.root)
        if firefox:
            # Firefox's downloads panel takes the focus and says where the
            # file went; Esc comes back, and the program says the save.
            self.Step(lambda: (r.Type(answers[-1]), r.Keys("Return")), re.compile(r"VORNA\.APP Completed"))
            said = self.Step(lambda: r.Keys("Escape"), re.compile(re.escape(saved)))
            back = [s for s in said if saved in s][-1]
            # With the way out, as the focus came back from outside; which
            # comes first depends on when the panel took the focus.
            self.assertIn(LEAVE, back)
            r.WaitSaid(back)
            self.Voiced(back)
        else:
            self.Step(lambda: (r.Type(answers[-1]), r.Keys("Return")), saved)
        self.assertEqual(self.Downloaded(), reference)

        # Out to the page's controls and back.
        self.Step(lambda: r.Keys("Tab"), re.compile(r"^Download VORNA\.APP"))
        self.Step(lambda: r.Keys("shift+Tab"), "Apply as a Coder.", LEAVE)
        # The closing text, once.
        mark = r.Mark()
        self.Step(lambda: r.Keys("Escape"), "The program has ended.", re.compile(r"^Now rename the 'vorna\.app' file"))
        self.reader._WaitFor(lambda: any(f[1] in ("voiced", "cut") and f[0].startswith("Now rename") for f in r.Fates()),
                             "the closing text's end")
        closing = [s for s in r.Said()[mark[0]:] if "Now rename" in s]
        self.assertEqual(len(closing), 1, closing)
        self.assertTrue(closing[0].endswith("Any key runs the program again; Tab goes to the page's controls."), closing)

    def test_chromium(self):
        missing = Missing("chromium")
        if missing:
            self.fail("missing: chromium")
        self.Visit(firefox=False)

    def test_firefox(self):
        if Missing("firefox-esr"):
            self.fail("missing: firefox-esr")
        self.Visit(firefox=True)


class TestPlainInVte(ScreenReaderTestCase):
    """The line mode in xfce4-terminal with Orca."""

    peers = PEERS + ("xfce4-terminal",)

    def test_a_form_refusals_quit_and_save(self):
        r = self.reader
        work = os.path.join(self.root, "work")
        os.makedirs(work)
        mark = r.Mark()
        r.Start(["xfce4-terminal", "--disable-server", "--geometry=80x24+0+0", "--working-directory=" + work,
                 "-x", BINARY, "--plain"], "terminal.log")
        # (Said, or only on the braille line: Orca says the terminal's line
        # as the terminal takes the focus, which may be before it is
        # written.)
        r.WaitBraille("Type a number (1 to 4) and press Enter: ", mark)
        self.Step(lambda: (r.Type("1"), r.Keys("Return")), re.compile(r"^Apply as a Vga Artist: 8 questions\."),
                  braille="Your handle (at most 25 characters): ")
        # The answer on its question's line: the braille line shows both.
        self.Step(lambda: r.Type("Zed"), "d", braille="Your handle (at most 25 characters): Zed")
        self.Step(lambda: r.Keys("Return"), "Ya age (at most 2 characters):")
        self.Step(lambda: r.Keys("Return"), re.compile(r"^An answer cannot be empty"))
        self.Step(lambda: (r.Type("190"), r.Keys("Return")), re.compile(r"^That answer has 3 characters"))
        self.Step(lambda: (r.Type("q"), r.Keys("Return")), "Quit (y/n)?")
        self.Step(lambda: (r.Type("n"), r.Keys("Return")), re.compile(r"^No\b"))
        answers = ["19", "Town", "zed", "V", "none", "91", "DP2"]
        for answer in answers:
            r.Type(answer)
            r.Keys("Return")
            time.sleep(1)
        r.WaitSaid(re.compile(r"Done!"), mark)
        self.Step(lambda: (r.Type("4"), r.Keys("Return")), re.compile(r"Now rename the 'vorna\.app' file"))
        reference = Headless("<Enter>Zed<Enter>" + "".join(a + "<Enter>" for a in answers), self.root)
        with open(os.path.join(work, "VORNA.APP"), "rb") as f:
            self.assertEqual(f.read(), reference)


if __name__ == "__main__":
    unittest.main(verbosity=2)
