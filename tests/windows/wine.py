"""Running the Windows program under wine64 in tests: a WINEPREFIX of the
test file's own, in its own temporary directory (HOME and the XDG places
there too, so that wine writes nothing elsewhere), made once and reused by
every case of the file, and its wineserver ended when the file is done.
"""

import os
import shutil
import subprocess
import sys
import tempfile

# The X server the window and console tests run wine on, shared with the
# tests one folder up.
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from x_server import start_xvfb  # noqa: E402,F401

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
TIMEOUT = 120  # seconds: generous, for a loaded machine


class Wine:
    def __init__(self, display=None):
        for tool in (WINE, WINESERVER):
            if not os.path.exists(tool):
                raise RuntimeError(tool + " is missing: install wine64 (tools/test does)")
        self.root = tempfile.mkdtemp(prefix="vorna-wine-")
        self.prefix = os.path.join(self.root, "prefix")
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            "WINEARCH": "win64",
            # No menu entries, no .NET or Gecko installers, no desktop files.
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d",
            "HOME": self.root,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "LC_ALL": "C.UTF-8",
        })
        # Its server and desktop know the display from the start, or none.
        self.env.pop("DISPLAY", None)
        if display:
            self.env["DISPLAY"] = display
        # Making the prefix takes several seconds: once for the file.
        subprocess.run([WINE, "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def command(self, exe, *args):
        return [WINE, exe, *args]

    def run(self, exe, args, cwd, stdin=None, input=None, env=None):
        return subprocess.run([WINE, exe, *args], cwd=cwd, env={**self.env, **(env or {})}, input=input,
                              stdin=stdin if input is None else None, capture_output=True, timeout=TIMEOUT)

    def map_drive(self, letter, path):
        """Drive `letter`: is the directory `path`."""
        link = os.path.join(self.prefix, "dosdevices", letter.lower() + ":")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(path, link)

    def stop_server(self):
        """Ends the prefix's wineserver and waits until it has gone."""
        subprocess.run([WINESERVER, "-k"], env=self.env, timeout=60, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=60, stderr=subprocess.DEVNULL)

    def stop(self):
        self.stop_server()
        shutil.rmtree(self.root, ignore_errors=True)


def png_pixels(data):
    """The width, height and 8-bit RGB rows of a PNG file (any filters),
    decoded here so that two encoders' files can be compared by their dots."""
    import struct
    import zlib
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and interlace == 0, header
    channels = {2: 3, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        rows.append(bytes(line[x] for x in range(stride) if channels == 3 or x % 4 != 3))
    return width, height, b"".join(rows)
