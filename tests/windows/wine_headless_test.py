#!/usr/bin/python3
"""The Windows program under wine64 beside the Linux build, run for run:
headless runs of every form, of the ways a run ends and of every failed
save give the same frame files, the same VORNA.APP and the same exit
status; the pictures are the same dots (the PNG comes from Windows' own
encoder) and the same GIF bytes; names outside the ANSI code page work;
the line mode through a pipe says the same bytes.

Usage: wine_headless_test.py VORNA_APPLY VORNA_APPLY_EXE [unittest arguments]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine import Wine, png_pixels  # noqa: E402

LINUX = os.path.abspath(sys.argv.pop(1))
EXE = os.path.abspath(sys.argv.pop(1))
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIMEOUT = 120

WHOLE_RUN = open(os.path.join(SOURCE, "whole_run.keys"), encoding="utf-8").read()
# The whole run's lines, form by form.
RUN_LINES = WHOLE_RUN.splitlines(keepends=True)
FORM_1 = "".join(RUN_LINES[0:2]) + "<Esc>"
FORM_2 = "".join(RUN_LINES[2:4]).replace("<Down>", "<Down>", 1) + "<Esc>"
FORM_3 = "".join(RUN_LINES[4:7]) + "<Esc>"

# Key scripts: each form, and each way a run ends.
SCRIPTS = {
    "whole run": WHOLE_RUN,
    "first form": FORM_1,
    "second form": "<Down>" + FORM_2.split("<Down>", 1)[1],
    "third form": "<Down><Down>" + FORM_3.split("<Down>", 1)[1],
    "Ctrl-Break in the menu": "<Break>",
    "Ctrl-Break in a form": "<Enter>Tavi<Break>",
    "the script ends in a form": "<Enter>Tavi<Enter>22",
    "quitting a form": "<Enter>Tavi<Esc>n<Enter><Esc>y<Esc>",
    "held keys": "<@2000><Down><@2500><Up><@4000><Esc>",
}

WINE = None


def setUpModule():
    global WINE
    WINE = Wine()


def tearDownModule():
    WINE.stop()


def listing(directory):
    return sorted(os.listdir(directory))


class Pair:
    """A directory for each build, laid out alike by `prepare`."""

    def __init__(self, case, prepare=None):
        self.root = tempfile.mkdtemp(prefix="vorna-pair-")
        self.linux = os.path.join(self.root, "linux")
        self.windows = os.path.join(self.root, "windows")
        for d in (self.linux, self.windows):
            os.mkdir(d)
            if prepare:
                prepare(d)
        case.addCleanup(self.remove)

    def remove(self):
        for d, _, _ in os.walk(self.root):
            os.chmod(d, 0o755)
        shutil.rmtree(self.root, ignore_errors=True)

    def run(self, args, keys=None, stdin=None, cwd_linux=None, cwd_windows=None):
        """Both builds with `args` (the key script, if any, written as keys.txt
        beside each); their results, Linux first."""
        results = []
        for d, cwd, windows in ((self.linux, cwd_linux, False), (self.windows, cwd_windows, True)):
            if keys is not None:
                with open(os.path.join(d, "keys.txt"), "w", encoding="utf-8") as f:
                    f.write(keys)
            where = cwd or d
            if windows:
                result = WINE.run(EXE, args, cwd=where, input=stdin)
            else:
                result = subprocess.run([LINUX, *args], cwd=where, input=stdin, capture_output=True, timeout=TIMEOUT)
            results.append(result)
        return results


def read(path):
    """The file's bytes; None when there is none, "directory" for one."""
    if os.path.isdir(path):
        return "directory"
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class HeadlessRuns(unittest.TestCase):
    def compare(self, pair, linux, windows, where=None):
        where = where or (pair.linux, pair.windows)
        self.assertEqual(windows.returncode, linux.returncode, windows.stderr.decode(errors="replace"))
        for name in ("frames.txt", "VORNA.APP"):
            a, b = read(os.path.join(where[0], name)), read(os.path.join(where[1], name))
            self.assertIsNotNone(a if name == "frames.txt" else True, name)
            self.assertTrue(a == b, "%s differs (%s and %s bytes)" % (name, a and len(a), b and len(b)))
        self.assertEqual(listing(where[1]), listing(where[0]))

    def test_every_form_and_every_end_gives_the_same_frames_and_file(self):
        for name, keys in SCRIPTS.items():
            with self.subTest(name):
                pair = Pair(self)
                linux, windows = pair.run(["--headless", "--keys", "keys.txt", "--frames", "frames.txt"], keys=keys)
                self.compare(pair, linux, windows)

    def test_every_failed_save_gives_the_same_frames_and_leaves_the_old_file(self):
        def read_only_file(d):
            with open(os.path.join(d, "VORNA.APP"), "wb") as f:
                f.write(b"old\r\n")
            os.chmod(os.path.join(d, "VORNA.APP"), 0o444)

        def directory(d):
            os.mkdir(os.path.join(d, "VORNA.APP"))

        cases = {"a read-only VORNA.APP (5)": read_only_file, "a directory named VORNA.APP (5)": directory}
        for name, prepare in cases.items():
            with self.subTest(name):
                pair = Pair(self, prepare)
                linux, windows = pair.run(["--headless", "--keys", "keys.txt", "--frames", "frames.txt"],
                                          keys=FORM_1)
                self.assertEqual(linux.returncode, 5)
                self.compare(pair, linux, windows)

    def test_a_full_drive_is_error_101_and_a_read_only_drive_refused(self):
        # A small tmpfs, filled up or remounted read-only, is the drive the
        # run saves on (drive F: for wine), in a mount namespace of the
        # test's own. Wine's server must see the mount: it is started in
        # the namespace, and ended there. Wine tells a read-only mount as
        # access denied (5), where Linux says write-protected (150) and so
        # does Windows of a write-protected disk (ERROR_WRITE_PROTECT).
        for name, status, windows_status, seal in (
                ("full", 101, 101, "cat /dev/zero > filler 2>/dev/null; true"),
                ("read-only", 150, 5, "mount -o remount,ro .")):
            with self.subTest(name):
                pair = Pair(self)
                results = []
                for d, windows in ((pair.linux, False), (pair.windows, True)):
                    with open(os.path.join(d, "keys.txt"), "w", encoding="utf-8") as f:
                        f.write(FORM_1)
                    os.mkdir(os.path.join(d, "mnt"))
                    if windows:
                        WINE.map_drive("f", os.path.join(d, "mnt"))
                        WINE.stop_server()
                        run = ["/usr/lib/wine/wine64", EXE, "--headless", "--keys", "Z:" + d + "/keys.txt",
                               "--frames", "Z:" + d + "/frames.txt"]
                        # Ended, and gone, before the next case starts one outside.
                        after = "/usr/lib/wine/wineserver -k; /usr/lib/wine/wineserver -w; "
                    else:
                        run = [LINUX, "--headless", "--keys", "../keys.txt", "--frames", "../frames.txt"]
                        after = ""
                    script = ("{ mount --make-rprivate / 2>/dev/null || mount --make-rprivate \"$(findmnt -no TARGET -T .)\"; } "
                              "|| exit 97; mount -t tmpfs -o size=64k vorna mnt || exit 97; cd mnt; " + seal + "; "
                              "\"$@\"; s=$?; " + after + "ls -A > ../listing; exit $s")
                    results.append(subprocess.run(["unshare", "-m", "--propagation", "unchanged", "sh", "-c", script,
                                                   "sh", *run], cwd=d, env=WINE.env, capture_output=True, timeout=TIMEOUT))
                linux, windows = results
                self.assertNotEqual(linux.returncode, 97, "cannot mount a tmpfs here: " + linux.stderr.decode())
                self.assertEqual(linux.returncode, status, linux.stderr.decode())
                self.assertEqual(windows.returncode, windows_status, windows.stderr.decode(errors="replace"))
                if status == windows_status:
                    self.assertEqual(read(os.path.join(pair.windows, "frames.txt")),
                                     read(os.path.join(pair.linux, "frames.txt")))
                # Nothing left behind in the drive: no new file half written.
                self.assertEqual(read(os.path.join(pair.windows, "listing")), read(os.path.join(pair.linux, "listing")))

    def test_the_pictures_are_the_same_dots_and_the_recording_the_same_bytes(self):
        pair = Pair(self)
        linux, windows = pair.run(["--headless", "--keys", "keys.txt", "--frames", "frames.txt",
                                   "--screenshot", "shot.png", "--record", "run.gif"], keys=FORM_1)
        self.compare(pair, linux, windows)
        a, b = read(os.path.join(pair.linux, "shot.png")), read(os.path.join(pair.windows, "shot.png"))
        self.assertEqual(png_pixels(b), png_pixels(a))
        self.assertEqual(read(os.path.join(pair.windows, "run.gif")), read(os.path.join(pair.linux, "run.gif")))

    def test_names_outside_the_ansi_code_page_are_taken_as_typed(self):
        # Cyrillic and Greek, which code page 1252 (wine's in the C locale)
        # cannot hold.
        pair = Pair(self)
        keys, frames = "ключи.txt", "καρέ.txt"
        for d in (pair.linux, pair.windows):
            with open(os.path.join(d, keys), "w", encoding="utf-8") as f:
                f.write(FORM_1)
        linux, windows = pair.run(["--headless", "--keys", keys, "--frames", frames])
        self.assertEqual(windows.returncode, 0, windows.stderr.decode(errors="replace"))
        self.assertEqual(listing(pair.windows), listing(pair.linux))
        self.assertEqual(read(os.path.join(pair.windows, frames)), read(os.path.join(pair.linux, frames)))


class PlainThroughAPipe(unittest.TestCase):
    ANSWERS = "1\nTavi\n22\nUmeå\ntavi@vorna.example\nVorna\nnone\nsince 1991\nDeluxe Paint\n"

    def test_the_line_mode_says_the_same_bytes(self):
        cases = {
            "a whole form": self.ANSWERS + "5\n",
            "answers refused and asked again": "7\n1\n" + "x" * 60 + "\nTavi\n€\n22\n",
            "the input ends in a form": "1\nTavi\n",
            "quitting a form": "1\nq\nn\nTavi\nq\ny\n5\n",
        }
        for name, answers in cases.items():
            with self.subTest(name):
                pair = Pair(self)
                linux, windows = pair.run(["--plain"], stdin=answers.encode())
                self.assertEqual(windows.returncode, linux.returncode)
                # Where the form went is each one's own directory.
                said = windows.stdout.decode().replace("Z:" + pair.windows.replace("/", "\\"), pair.linux)
                self.assertEqual(said, linux.stdout.decode())
                self.assertEqual(windows.stderr.decode(errors="replace").replace(os.path.sep, "/").splitlines()[-1:],
                                 linux.stderr.decode().splitlines()[-1:])
                self.assertEqual(read(os.path.join(pair.windows, "VORNA.APP")), read(os.path.join(pair.linux, "VORNA.APP")))


if __name__ == "__main__":
    unittest.main()
