"""The real application window end to end: scenarios drive sorvane-e2e (the application with
the test-only automation hook) through WebKitWebDriver, on a fixture home under Xvfb.

A scenario is a unittest test method of a WindowTest subclass in window_e2e/scenarios/:

    class Frame(WindowTest):
        def test_disk(self):
            home = self.make_home(dark=True)
            home.file("Movies/a.mov", size=1 << 20)
            w = self.open_window(home)
            w.wait_text("livres")
            w.screenshot("disk-dark")   # build/window-e2e/<test>/disk-dark.png

See README ("The window end to end") for running them.
"""

import os
import re
import unittest
from pathlib import Path

from .display import display
from .home import DAY, Home
from .programs import PLUTIL, Opener, pgrep
from .update import UpdateSite
from .webdriver import WebDriverError
from .window import Window, pixel

REPO = Path(__file__).resolve().parents[2]

__all__ = ["DAY", "PLUTIL", "Home", "Opener", "UpdateSite", "WebDriverError", "Window",
           "WindowTest", "bin_dir", "binary", "format_bytes", "pgrep", "pixel"]


def bin_dir():
    """The build's executables (SORVANE_E2E_BIN; default build/bin)."""
    return Path(os.environ.get("SORVANE_E2E_BIN", REPO / "build" / "bin")).resolve()


def binary():
    """sorvane-e2e of the build."""
    path = bin_dir() / "sorvane-e2e"
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"{path} is missing: build it (cmake --build --preset default)")
    return path


def out_root():
    """Where screenshots go (SORVANE_E2E_OUT; default build/window-e2e)."""
    return Path(os.environ.get("SORVANE_E2E_OUT", REPO / "build" / "window-e2e"))


def format_bytes(n):
    """The page's size text (decimal units, one decimal with a comma), for expected texts."""
    units = ["B", "KB", "MB", "GB", "TB"]
    unit = 0
    while unit < len(units) - 1 and n >= 1000 ** (unit + 1):
        unit += 1
    if unit == 0:
        return f"{n} B"
    divisor = 1000 ** unit
    tenths = (n * 10 + divisor // 2) // divisor
    return f"{tenths // 10},{tenths % 10} {units[unit]}"


class WindowTest(unittest.TestCase):
    """Base of the scenarios: fixture homes and windows that are cleaned up after each test;
    a window's screenshots go to a folder named after the test."""

    def make_home(self, dark=False, reduced_motion=False):
        home = Home(dark=dark, reduced_motion=reduced_motion)
        if os.environ.get("SORVANE_E2E_KEEP") != "1":
            self.addCleanup(home.remove)
        return home

    def open_window(self, home, executable=None, **options):
        """Starts the application (sorvane-e2e, or `executable`, a copy of it) on `home`;
        closed when the test ends. Options as Window's (options=[...], plutil=, pgrep=,
        opener=, fake_time=True)."""
        w = Window(executable or binary(), display(), home, self.out_dir(), **options)
        self.addCleanup(w.close)
        return w

    def attach_window(self, home, target):
        """A driver attached to an application already running on `home` (target: its
        WEBKIT_INSPECTOR_SERVER, "HOST:PORT"), as a window of its own; closed when the test
        ends (which closes that application's window)."""
        w = Window(None, display(), home, self.out_dir(), target=target)
        self.addCleanup(w.close)
        return w

    def update_site(self, home, **options):
        """A signed newer version served for this test (see UpdateSite); stopped when the test
        ends."""
        site = UpdateSite(bin_dir(), home, **options)
        self.addCleanup(site.close)
        return site

    def out_dir(self):
        name = re.sub(r"[^A-Za-z0-9_.-]+", "_", self.id().removeprefix("scenarios."))
        return out_root() / name
