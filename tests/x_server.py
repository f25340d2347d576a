"""An X server of a test's own, for the tests that run real X clients
(terminals, wine's windows, a screen reader's desktop)."""

import os
import subprocess


def start_xvfb(screen="1280x1024x24"):
    """Xvfb on a display it picks itself (-displayfd): the process and the
    display's name. Without -noreset the server resets whenever its last
    client leaves, as each xdotool call does, and a client connecting during
    a reset is dropped."""
    read, write = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                               pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    os.close(write)
    with os.fdopen(read, "rb") as f:
        number = f.readline()
    if not number.endswith(b"\n"):
        process.kill()
        process.wait()
        raise RuntimeError("Xvfb did not start")
    return process, ":" + number.decode().strip()
