"""The simple mode in the real window: one press of "Acelerar" moves exactly the regenerable
findings and the repair of a damaged preference into the quarantine (index and folders on disk),
"Desfazer" puts every byte back, and a second run freed with "Liberar de vez" leaves the
quarantine empty and the files gone. The run's waits follow the tests' clock."""

import hashlib
import os
import time

from harness import PLUTIL, WindowTest, format_bytes, pgrep

MIB = 1 << 20
SORVANE_DATA = os.path.join("Library", "Application Support", "Sorvane")
# The toolkit's and web engine's own folders in the fixture home: not the user's files.
NOT_USERS = (".config", ".cache", ".local", SORVANE_DATA)

CACHE_CLIP = "Movies/CacheClip"
CAMERA_RAW = "Library/Caches/Adobe Camera Raw 2"
BROKEN_PREF = "Library/Preferences/com.example.editor.plist"
# The whole of ~/Library/Logs is one regenerable finding (the crash reports inside it go too).
LOGS = "Library/Logs"
TAKEN = (CACHE_CLIP, CAMERA_RAW, LOGS, BROKEN_PREF)
TRASHED = ".Trash/Exports antigos/entrega.mov"
HEADING = ".stage-center h1"


def lay_out(home):
    """Two regenerable caches (one a folder tree), a preference file that is not a property
    list (its repair moves it), three crash reports of one application in the last days (an
    issue no cleaning fixes; they lie in the logs folder, itself regenerable) and something in
    the Trash (recoverable: the run leaves it).
    Contents are random, so that "the same bytes" means something."""
    home.write(f"{CACHE_CLIP}/render/clip-0001.bin", os.urandom(3 * MIB))
    home.write(f"{CACHE_CLIP}/render/clip-0002.bin", os.urandom(MIB + 123))
    home.write(f"{CACHE_CLIP}/index.db", os.urandom(40_000))
    home.write(f"{CAMERA_RAW}/cache.dat", os.urandom(2 * MIB))
    home.write(BROKEN_PREF, b"\x00\x01 not a property list")
    home.write("Library/Preferences/com.example.ok.plist", b'<?xml version="1.0"?><plist version="1.0"><dict/></plist>')
    for day in (1, 2, 3):
        home.write(f"Library/Logs/DiagnosticReports/Editor-2026-01-0{day}-101500.ips", "{}")
    home.write(TRASHED, os.urandom(MIB))


def user_files(home):
    """Every file and folder of the user's part of the home: path -> digest of its bytes (None
    for a folder). The folder that the application's data folder needed is left out."""
    found = {}
    for top, dirs, files in os.walk(home.path):
        rel_top = os.path.relpath(top, home.path)
        dirs[:] = [d for d in dirs if os.path.normpath(os.path.join(rel_top, d)) not in NOT_USERS]
        for d in dirs:
            found[os.path.normpath(os.path.join(rel_top, d))] = None
        for f in files:
            with open(os.path.join(top, f), "rb") as data:
                found[os.path.normpath(os.path.join(rel_top, f))] = hashlib.sha256(data.read()).hexdigest()
    found.pop(os.path.dirname(SORVANE_DATA), None)
    return found


class Simple(WindowTest):
    maxDiff = None

    def run_until(self, w, heading, timeout=90):
        """Moves the tests' clock on in steps until the state's heading reads `heading` (the
        native side answers in real time meanwhile); gives the page's clock then."""
        deadline = time.monotonic() + timeout
        while w.text(HEADING) != heading:
            if time.monotonic() > deadline:
                raise AssertionError(f"still {w.text(HEADING)!r}, not {heading!r}")
            w.advance(250)
            time.sleep(0.05)
        return w.js("return performance.now()")

    def assert_quarantined(self, home, entries):
        """The quarantine holds exactly the caches, the logs and the preference, each in its
        entry's folder under its own name, and their places are empty."""
        self.assertEqual(sorted(e["original_path"] for e in entries), sorted(str(home.path / p) for p in TAKEN))
        quarantine = home.data_dir / "Quarantine"
        self.assertEqual(home.quarantine_folders(), sorted(e["id"] for e in entries))
        for e in entries:
            name = os.path.basename(e["original_path"])
            self.assertEqual(e["stored_path"], str(quarantine / e["id"] / name))
            self.assertTrue(os.path.lexists(e["stored_path"]), e)
            self.assertFalse(os.path.lexists(e["original_path"]), e)

    def press_acelerar(self, w):
        w.find(css="button.go").click()
        return w.js("return performance.now()")

    def test_run_undo_and_free_for_good(self):
        home = self.make_home()
        lay_out(home)
        before = user_files(home)
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home), fake_time=True)
        w.wait_text("Seu sistema no ritmo da fotografia.")
        # What the native side itself counts as regenerable or as a repair in this home.
        report = w.invoke("scan_disk", {"fast": True})["ok"]
        self.assertEqual(
            sorted(i["path"] for i in report["items"]
                   if i["class"] == "regenerable" or i["rule_id"].startswith("fix-")),
            sorted(str(home.path / p) for p in TAKEN),
        )
        w.screenshot("idle-light")

        # The run: the screen holds "scanning" until 8 s and the outcome until 18 s.
        pressed = self.press_acelerar(w)
        self.assertEqual(w.text(HEADING), "Analisando as conexões do seu Mac…")
        w.screenshot("scanning-light")
        cleaning = self.run_until(w, "Limpando e corrigindo as conexões…")
        self.assertGreaterEqual(cleaning - pressed, 8000)
        self.assertTrue(w.text(".stage-center .muted").startswith("4 itens · "), w.text(".stage-center"))
        done = self.run_until(w, "limpos e 1 erro corrigido")
        self.assertGreaterEqual(done - pressed, 18000)

        # On disk: exactly the two caches and the repaired preference, nothing else.
        entries = home.quarantine_index()
        self.assert_quarantined(home, entries)
        for kept in (TRASHED, "Library/Preferences/com.example.ok.plist"):
            self.assertTrue(home.exists(kept), kept)
        # The screen: the caches' recorded size (the repair apart), the crash issue.
        caches = sum(e["size_bytes"] for e in entries if not e["rule_id"].startswith("fix-"))
        self.assertGreaterEqual(caches, 3 * MIB + MIB + 123 + 40_000 + 2 * MIB)
        self.assertEqual(w.text(".result"), format_bytes(caches))
        # The issues no cleaning fixes, as the native side reports them: the crashes, and on
        # a nearly full disk also its free space (whose figure moves between two readings).
        shown = w.js("return [...document.querySelectorAll('.issue')].map(e => e.textContent)")
        self.assertIn("Editor travou 3 vezes em 30 dias", shown)
        native = [i for i in report["issues"] if not i["fixable"]][:3]
        self.assertEqual(len(shown), len(native), shown)
        for text, issue in zip(shown, native):
            if issue["id"] == "low-disk-space":
                self.assertTrue(text.startswith("Pouco espaço livre: "), text)
            else:
                self.assertEqual(text, issue["title"])
        w.screenshot("done-light")

        # Undo: every entry goes back, byte for byte, and the quarantine is empty.
        w.click(text="Desfazer", tag="button")
        self.run_until(w, "Desfeito")
        self.assertEqual(w.text(".stage-center .muted"), "4 itens voltaram ao lugar de origem.")
        self.assertEqual(home.quarantine_index(), [])
        self.assertEqual(user_files(home), before)
        w.screenshot("undone-light")

        # A second run, then freed for good: the quarantine is empty and the files are gone.
        w.click(text="Voltar", tag="button")
        self.press_acelerar(w)
        self.run_until(w, "limpos e 1 erro corrigido")
        entries = home.quarantine_index()
        self.assert_quarantined(home, entries)
        w.click(text="Liberar espaço agora", tag="button")
        w.wait_text(f"Isto apaga {format_bytes(caches)} de forma definitiva.", css=".modal")
        w.screenshot("dialog-light")
        w.click(text="Liberar de vez", tag="button")
        self.run_until(w, "de espaço liberado")
        self.assertEqual(w.text(".result"), format_bytes(sum(e["size_bytes"] for e in entries)))
        self.assertEqual(home.quarantine_index(), [])
        self.assertEqual(home.quarantine_folders(), [])
        for p in TAKEN:
            self.assertFalse(home.exists(p), p)
        self.assertEqual(user_files(home).get(TRASHED), before[TRASHED])
        w.screenshot("freed-light")

    def test_the_stage_stays_dark_in_the_dark_appearance(self):
        home = self.make_home(dark=True, reduced_motion=True)
        lay_out(home)
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home), fake_time=True)
        w.wait_text("Seu sistema no ritmo da fotografia.")
        self.assertEqual(
            w.js("const s = getComputedStyle(document.querySelector('.stage'));"
                 "return [s.backgroundColor, s.color]"),
            ["rgb(23, 23, 23)", "rgb(255, 255, 255)"],
        )
        w.screenshot("idle-dark")
        self.press_acelerar(w)
        self.run_until(w, "limpos e 1 erro corrigido")
        w.screenshot("done-dark")
        w.click(text="Liberar espaço agora", tag="button")
        w.wait_text("Liberar o espaço agora?", css=".modal")
        # the dialog takes the dark palette's card and ink, not the stage's white text
        self.assertEqual(
            w.js("const m = getComputedStyle(document.querySelector('.modal h2'));"
                 "return m.color"),
            "rgb(244, 247, 246)",
        )
        w.screenshot("dialog-dark")


# Counts the network's pictures from now on (each starts by clearing the canvas); gives the
# page's time.
COUNT_PICTURES = """
const proto = CanvasRenderingContext2D.prototype;
if (!window.__pictures) {
  window.__pictures = 0;
  const clear = proto.clearRect;
  proto.clearRect = function (...args) { window.__pictures++; return clear.apply(this, args); };
}
"""
# The slow pace draws at most about this many pictures a second.
SLOW_PICTURES = 6


class StagePace(WindowTest):
    def pictures_a_second(self, w, seconds=2.0):
        """The network's pictures a second over `seconds` of real time."""
        w.js(COUNT_PICTURES)
        start, count = w.js("return [performance.now(), window.__pictures]")
        time.sleep(seconds)
        end, later = w.js("return [performance.now(), window.__pictures]")
        return (later - count) * 1000 / (end - start)

    def assert_focused(self, w, focused):
        """The page has the focus or not, and the stage at rest shows it: the class, and the
        button's ring and the logo's breathing running or standing still."""
        w.wait_until("document.hasFocus() === arguments[0]", focused)
        self.assertEqual(w.js("return document.querySelector('.stage').className"),
                         "stage" if focused else "stage unfocused")
        state = "running" if focused else "paused"
        w.wait_until("document.getAnimations().every(a => a.playState === arguments[0])", state)
        self.assertEqual(
            w.js("return document.getAnimations().map(a => a.animationName + ' ' + a.playState).sort()"),
            [f"breathe {state}", f"ring {state}"])

    def test_the_stage_at_rest_follows_the_windows_focus(self):
        """The engine reports the toolkit window's focus to the page: focused, the network is
        drawn on every display frame and the ring and the breathing run; when another window
        takes the focus they stand still and the network slows to a few pictures a second;
        back in focus, everything runs again."""
        home = self.make_home()
        w = self.open_window(home)
        w.wait_text("Seu sistema no ritmo da fotografia.")
        # a bare X server activates no window: the page starts out of focus
        self.assert_focused(w, False)
        self.assertLessEqual(self.pictures_a_second(w), SLOW_PICTURES)

        w.focus()
        self.assert_focused(w, True)
        self.assertGreater(self.pictures_a_second(w), SLOW_PICTURES)
        for n in range(3):
            w.screenshot(f"rest-focused-{n}")

        other = self.open_window(self.make_home())
        other.wait_text("Seu sistema no ritmo da fotografia.")
        other.focus()
        self.assert_focused(w, False)
        self.assertLessEqual(self.pictures_a_second(w), SLOW_PICTURES)

        other.close()
        w.focus()
        self.assert_focused(w, True)
        self.assertGreater(self.pictures_a_second(w), SLOW_PICTURES)
