"""Stand-ins for the external programs the application starts (handed to sorvane-e2e with
--plutil, --pgrep and --opener), so that a scenario decides what they answer and sees how they
were called."""

import json
import stat
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

# The property-list tool of macOS, as the core's tests use it (Python's plistlib).
PLUTIL = REPO / "core" / "tests" / "tools" / "plutil"


def _script(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


def pgrep(home, running=()):
    """A pgrep whose only running programs are `running`: `pgrep -fi NAME` exits 0 when NAME,
    as a case-insensitive pattern, matches one of them. Gives its path."""
    names = json.dumps(list(running))
    return _script(
        home.outside / "pgrep",
        "#!/usr/bin/env python3\n"
        "import re, sys\n"
        f"running = {names}\n"
        "pattern = sys.argv[-1]\n"
        "sys.exit(0 if any(re.search(pattern, r, re.I) for r in running) else 1)\n",
    )


class Opener:
    """A browser opener that records every address it is given, one a line."""

    def __init__(self, home):
        self.log = home.outside / "opened.txt"
        self.path = _script(
            home.outside / "opener",
            "#!/bin/sh\n" f"printf '%s\\n' \"$1\" >> '{self.log}'\n",
        )

    def opened(self):
        """The addresses opened so far."""
        if not self.log.exists():
            return []
        return self.log.read_text().splitlines()
