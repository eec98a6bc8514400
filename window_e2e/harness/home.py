"""A fixture home folder for one scenario: a temporary HOME with its XDG folders, the files the
scenario lays out, the window's appearance (dark, reduced motion), and the environment the
application is started with."""

import json
import os
import shutil
import tempfile
import time
from pathlib import Path

DAY = 86400


class Home:
    """A temporary folder holding `home/` (the user's HOME, what the application scans) and
    `outside/` (stand-in programs and their records, out of the scans' reach)."""

    def __init__(self, dark=False, reduced_motion=False):
        self.root = Path(tempfile.mkdtemp(prefix="sorvane-e2e-"))
        self.path = self.root / "home"
        self.outside = self.root / "outside"
        self.outside.mkdir()
        # The toolkit's and web engine's own folders, inside HOME as on a desktop.
        self.config = self.path / ".config"
        self.cache = self.path / ".cache"
        self.data = self.path / ".local" / "share"
        self.runtime = self.root / "runtime"
        for d in (self.config, self.cache, self.data):
            d.mkdir(parents=True)
        self.runtime.mkdir(mode=0o700)
        self.appearance(dark=dark, reduced_motion=reduced_motion)

    # -- the application's data folder ---------------------------------------------------------

    @property
    def data_dir(self):
        """HOME/Library/Application Support/Sorvane (settings.json, Quarantine/)."""
        return self.path / "Library" / "Application Support" / "Sorvane"

    def settings(self, protected_dirs=(), quarantine_days=30):
        """Writes the settings file as the application writes it."""
        text = json.dumps(
            {"protected_dirs": [str(p) for p in protected_dirs], "quarantine_days": quarantine_days},
            indent=2,
            ensure_ascii=False,
        )
        return self.write("Library/Application Support/Sorvane/settings.json", text.encode())

    # -- laying out files ----------------------------------------------------------------------

    def file(self, rel, size=4096, days_old=None):
        """A file of `size` real bytes (allocated blocks, not a sparse file), optionally
        modified `days_old` days ago. Gives its path."""
        chunk = b"\x5a" * 65536
        p = self._place(rel)
        with open(p, "wb") as f:
            left = size
            while left > 0:
                f.write(chunk[: min(left, len(chunk))])
                left -= len(chunk)
        if days_old is not None:
            self.age(rel, days_old)
        return p

    def write(self, rel, content):
        """A file with exactly `content` (bytes or text)."""
        p = self._place(rel)
        p.write_bytes(content.encode() if isinstance(content, str) else content)
        return p

    def folder(self, rel, days_old=None):
        p = self.path / rel
        p.mkdir(parents=True, exist_ok=True)
        if days_old is not None:
            self.age(rel, days_old)
        return p

    def link(self, rel, target):
        p = self._place(rel)
        os.symlink(target, p)
        return p

    def age(self, rel, days_old):
        """Sets the modification time `days_old` days back (links not followed)."""
        t = time.time() - days_old * DAY
        os.utime(self.path / rel, (t, t), follow_symlinks=False)

    def _place(self, rel):
        p = self.path / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        return p

    # -- reading what the application left -----------------------------------------------------

    def exists(self, rel):
        return os.path.lexists(self.path / rel)

    def read_json(self, rel):
        return json.loads((self.path / rel).read_text(encoding="utf-8"))

    def listing(self, rel="."):
        """Names in a folder, sorted."""
        return sorted(os.listdir(self.path / rel))

    def quarantine_index(self):
        """The quarantine's index (a list of entries), or None when there is none."""
        p = self.data_dir / "Quarantine" / "index.json"
        return json.loads(p.read_text(encoding="utf-8")) if p.exists() else None

    def quarantine_folders(self):
        """The entry folders in the quarantine folder, sorted (the store's own folders, such as
        its records, begin with a dot and are left out)."""
        q = self.data_dir / "Quarantine"
        return sorted(n for n in os.listdir(q) if (q / n).is_dir() and not n.startswith("."))

    # -- the window's appearance ---------------------------------------------------------------

    def appearance(self, dark=False, reduced_motion=False):
        """The desktop's dark appearance and reduced motion, as GTK reads them at start-up
        (the web view follows them: prefers-color-scheme, prefers-reduced-motion)."""
        ini = self.config / "gtk-3.0" / "settings.ini"
        ini.parent.mkdir(parents=True, exist_ok=True)
        ini.write_text(
            "[Settings]\n"
            f"gtk-application-prefer-dark-theme={'true' if dark else 'false'}\n"
            f"gtk-enable-animations={'false' if reduced_motion else 'true'}\n"
        )

    # -- the environment -----------------------------------------------------------------------

    def environment(self, display):
        """The environment the driver (and so the application) runs with."""
        env = {
            k: v
            for k, v in os.environ.items()
            if k in ("PATH", "LANG", "LC_ALL", "TZ", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS")
        }
        env.update(
            DISPLAY=display,
            HOME=str(self.path),
            XDG_CONFIG_HOME=str(self.config),
            XDG_CACHE_HOME=str(self.cache),
            XDG_DATA_HOME=str(self.data),
            XDG_RUNTIME_DIR=str(self.runtime),
            SORVANE_E2E="1",
            # No accessibility bus and no desktop portal on a bare X server.
            NO_AT_BRIDGE="1",
            GTK_USE_PORTAL="0",
        )
        return env

    def remove(self):
        # Folders a scenario made unreadable are opened up again first.
        for dirpath, dirnames, _ in os.walk(self.root, onerror=lambda e: None):
            for d in dirnames:
                p = os.path.join(dirpath, d)
                if not os.path.islink(p):
                    try:
                        os.chmod(p, 0o755)
                    except OSError:
                        pass
        shutil.rmtree(self.root, ignore_errors=True)
