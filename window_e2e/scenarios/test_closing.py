"""Closing the window ends the application at once: during a scan (which writes nothing, so it
is not waited for) and during a cleanup (which stops at its next item, with every item in its
place or listed in the quarantine)."""

import os
import time

from harness import PLUTIL, WindowTest, pgrep
from harness.programs import _script

# How soon after its window closes the application must be gone.
LIMIT_S = 0.5


def process_ended(pid):
    """True once the process has ended (also while it waits, a zombie, for its parent)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def close_and_time(w, pid, timeout=30.0):
    """Closes the window as its close button would (the driver closes its browsing context)
    and gives the seconds until the application's process ended."""
    start = time.monotonic()
    w.session._req("DELETE", "/window", timeout=timeout)
    while not process_ended(pid):
        if time.monotonic() - start > timeout:
            return float("inf")
        time.sleep(0.005)
    return time.monotonic() - start


def start_command(w, command, args):
    """Sends a command through the page's bridge without waiting for its reply."""
    w.js("window.__HOST__.invoke(arguments[0], arguments[1]); return true;", command, args)


class Closing(WindowTest):
    def test_closing_during_a_scan_ends_the_application_at_once(self):
        home = self.make_home()
        home.write("Library/Preferences/com.example.app.plist", b"<plist/>")
        # A property-list tool that takes its time: the scan's health check waits for it. It
        # notes who started it, so the test knows the application's process.
        started = home.outside / "plutil-started"
        slow_plutil = _script(
            home.outside / "plutil",
            "#!/bin/sh\n" f"echo $PPID > '{started}'\n" "sleep 30\n",
        )
        w = self.open_window(home, plutil=slow_plutil, pgrep=pgrep(home))
        start_command(w, "scan_disk", {"fast": False})
        deadline = time.monotonic() + 30
        while not started.exists() or not started.read_text().strip():
            self.assertLess(time.monotonic(), deadline, "the scan never reached the health check")
            time.sleep(0.02)
        pid = int(started.read_text().split()[0])
        took = close_and_time(w, pid)
        print(f"closed during a scan: the application ended {took * 1000:.0f} ms later")
        self.assertLess(took, LIMIT_S)

    def test_closing_during_a_cleanup_stops_it_with_nothing_lost(self):
        items = 4000
        home = self.make_home()
        for i in range(items):
            home.write(f".Trash/item{i:05d}/data.bin", b"x" * 100)
        # Its start is noted by this stand-in, which the scan's health check runs once.
        started = home.outside / "plutil-started"
        noting_plutil = _script(
            home.outside / "plutil",
            "#!/bin/sh\n" f"echo $PPID > '{started}'\n" f"exec '{PLUTIL}' \"$@\"\n",
        )
        home.write("Library/Preferences/com.example.app.plist", b"<plist/>")
        w = self.open_window(home, plutil=noting_plutil, pgrep=pgrep(home))
        report = w.js_async(
            "const done = arguments[arguments.length - 1];"
            "window.__HOST__.invoke('scan_disk', {fast: true}).then(done, (e) => done(String(e)));",
        )
        ids = [i["id"] for i in report["items"] if i["rule_id"] == "trash"]
        self.assertEqual(len(ids), items)
        pid = int(started.read_text().split()[0])

        start_command(w, "execute_cleanup", {"ids": ids})
        trash = home.path / ".Trash"
        deadline = time.monotonic() + 60
        while len(os.listdir(trash)) == items:
            self.assertLess(time.monotonic(), deadline, "the cleanup never started moving")
            time.sleep(0.002)
        took = close_and_time(w, pid)
        left = set(os.listdir(trash))
        print(f"closed during a cleanup: the application ended {took * 1000:.0f} ms later, "
              f"{items - len(left)} of {items} items moved")
        self.assertLess(took, LIMIT_S)
        self.assertGreater(len(left), 0, "the cleanup had ended before the window closed")

        # Every item is in its place, whole, or listed in the quarantine with its copy whole.
        listed = {os.path.basename(e["original_path"]): e for e in home.quarantine_index() or []}
        for i in range(items):
            name = f"item{i:05d}"
            if name in left:
                self.assertNotIn(name, listed)
                self.assertEqual((trash / name / "data.bin").read_bytes(), b"x" * 100)
            else:
                self.assertIn(name, listed, f"{name} is neither in its place nor listed")
                stored = listed[name]["stored_path"]
                self.assertEqual(open(os.path.join(stored, "data.bin"), "rb").read(), b"x" * 100)
        self.assertEqual(len(listed), items - len(left))
        # The records agree with the index: nothing to list again at the next start.
        records = home.data_dir / "Quarantine" / ".records"
        self.assertEqual(sorted(n[:-5] for n in os.listdir(records)),
                         sorted(e["id"] for e in listed.values()))
