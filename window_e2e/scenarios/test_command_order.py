"""The commands on the data folder and the kept report run off the window's main thread, in the
order the page sent them: a lock that another copy of the application holds never freezes the
window, and a plan sent right after a cleanup answers after it."""

import fcntl
import os

from harness import WindowTest

# Sends every [command, args] pair of arguments[0] at once, without waiting, and records each
# reply in window.__replies (in the order the replies arrive) as [command, {"ok"|"err": ...}].
SEND_ALL = """
window.__replies = [];
for (const [cmd, args] of arguments[0]) {
  window.__HOST__.invoke(cmd, args).then(
    (ok) => window.__replies.push([cmd, { ok }]),
    (err) => window.__replies.push([cmd, { err: String(err) }]));
}
return true;
"""


class HeldLock:
    """Another copy of the application holding a lock file the way the core takes it: flock,
    exclusive, on the file itself."""

    def __init__(self, path):
        path.parent.mkdir(parents=True, exist_ok=True)
        self.fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class CommandOrder(WindowTest):
    def test_a_held_lock_never_freezes_the_window(self):
        cases = [
            ("set_settings", {"settings": {"quarantine_days": 90}}, "settings.lock", None),
            ("quarantine_list", {}, "Quarantine/index.lock", []),
        ]
        home = self.make_home()
        w = self.open_window(home)
        for command, args, lock, reply in cases:
            with self.subTest(command):
                held = HeldLock(home.data_dir / lock)
                self.addCleanup(held.release)
                w.js(SEND_ALL, [[command, args]])
                # The window's main thread goes on answering the page while the command waits.
                self.assertIn("ok", w.invoke("volume"))
                self.assertEqual(w.invoke("app_version"), {"ok": "0.1.1"})
                self.assertEqual(w.js("return window.__replies;"), [])
                held.release()
                self.assertEqual(w.wait_until("window.__replies[0]"), [command, {"ok": reply}])
        self.assertEqual(w.invoke("get_settings"),
                         {"ok": {"protected_dirs": [], "quarantine_days": 90}})

    def test_a_plan_sent_after_a_cleanup_answers_after_it(self):
        home = self.make_home()
        home.file(".Trash/a/clip.mov", size=1 << 20)
        home.file(".Trash/b/clip.mov", size=1 << 20)
        w = self.open_window(home)
        items = w.invoke("scan_disk", {"fast": True})["ok"]["items"]
        ids = sorted(i["id"] for i in items if i["rule_id"] == "trash")
        first = next(i["id"] for i in items if i["path"].endswith("/.Trash/a"))
        self.assertEqual(len(ids), 2)
        # The quarantine held while both are sent: the cleanup waits, and the plan after it.
        held = HeldLock(home.data_dir / "Quarantine" / "index.lock")
        self.addCleanup(held.release)
        w.js(SEND_ALL, [["execute_cleanup", {"ids": [first]}], ["plan_cleanup", {"ids": ids}]])
        self.assertEqual(w.invoke("app_version"), {"ok": "0.1.1"})
        held.release()
        replies = w.wait_until("window.__replies.length === 2 && window.__replies")
        self.assertEqual([name for name, _ in replies], ["execute_cleanup", "plan_cleanup"])
        moved = replies[0][1]["ok"]["moved"]
        self.assertEqual([e["original_path"] for e in moved], [str(home.path / ".Trash/a")])
        plan = replies[1][1]["ok"]
        self.assertEqual([i["id"] for i in plan["ok"]], [i for i in ids if i != first])
        self.assertEqual([b["item"]["id"] for b in plan["blocked"]], [first])
