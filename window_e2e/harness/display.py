"""A virtual X server for the whole run, started on first use: Xvfb chooses a free display
number itself (-displayfd), so runs side by side do not collide."""

import atexit
import os
import select
import shutil
import subprocess

_display = None


def display():
    """The display's name (":N"), starting Xvfb the first time."""
    global _display
    if _display is None:
        _display = _start()
    return _display


def _start():
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        raise RuntimeError("Xvfb is missing (scripts/setup installs it)")
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        [xvfb, "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
    )
    os.close(write_end)
    number = b""
    try:
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], 20)
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                break
            number += chunk
    finally:
        os.close(read_end)
    if not number.strip():
        proc.kill()
        raise RuntimeError("Xvfb did not start")

    def stop():
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()

    atexit.register(stop)
    return ":" + number.decode().strip()
