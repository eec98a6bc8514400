"""The page's bridge in the real window: the command table's entries are answered by the native
side of the fixture home, a refusal reaches the page as the native side's text unchanged, and the
window never loads the demonstration backend. Screenshots of the visual pieces (logo, icons,
pills, map rows, dialog) in both appearances."""

import json
import subprocess

from harness import PLUTIL, WindowTest, bin_dir, format_bytes, pgrep, pixel

# The addresses of the chunks the page's main module loads on demand, read from that module.
CHUNKS = r"""
const done = arguments[arguments.length - 1];
fetch(document.querySelector('script[type=module]').src)
  .then((r) => r.text())
  .then((text) => done(Object.fromEntries(['hostGlue', 'mockCall'].map(
    (name) => [name, '/assets/' + text.match(new RegExp(name + '-[A-Za-z0-9_-]+[.]js'))[0]]))));
"""

# The web engine lists no resource timings for the app's own scheme, so whether the page ever
# evaluated the demonstration is read from the demonstration itself: its sample quarantine's
# times are taken when its module is first evaluated. Importing it at the end of a scenario and
# finding those times after the import began shows that the page had never loaded it.
DEMO_EVALUATED_AT = """
const done = arguments[arguments.length - 1];
import(arguments[0])
  .then((demo) => demo.mockCall('quarantine_list'))
  .then((list) => done(list[0].quarantined_at + 18 * 86400));
"""

NOW = "return Date.now() / 1000"

# Calls the host's glue, the module the page's bridge hands every command to inside the window
# (the same module instance: modules are kept by their address).
GLUE_CALL = """
const done = arguments[arguments.length - 1];
import(arguments[0])
  .then((glue) => glue.invoke(arguments[1], arguments[2]))
  .then((ok) => done({ ok }), (err) => done({ err, type: typeof err }));
"""


def native(home, *commands):
    """The native side's replies on the same home, from sorvane-headless: one {"ok"} or
    {"err"} a command."""
    lines = "".join(json.dumps({"cmd": cmd, "args": args}) + "\n" for cmd, args in commands)
    out = subprocess.run(
        [bin_dir() / "sorvane-headless", "--plutil", PLUTIL, "--pgrep", pgrep(home)],
        input=lines, capture_output=True, text=True, check=True, timeout=60,
        env={"HOME": str(home.path), "PATH": "/usr/bin:/bin"})
    return [json.loads(line) for line in out.stdout.splitlines() if '"event"' not in line]


def rows(w):
    """The map rows on screen: name and size text."""
    return w.js("return [...document.querySelectorAll('.mrow')].map((r) =>"
                " [r.querySelector('.nm').textContent, r.querySelector('.sz').textContent])")


class PageBridge(WindowTest):
    def _fixture(self, dark=False):
        home = self.make_home(dark=dark)
        home.file("Movies/Clipe da praia/intro.mov", size=3 << 20)
        home.file("Movies/Clipe da praia/trilha.wav", size=700 << 10)
        home.file("Documents/roteiro.pdf", size=120 << 10)
        return home

    def test_volume_and_home_map_come_from_the_native_side(self):
        home = self._fixture()
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home))
        volume, movies = native(home, ("volume", {}),
                                ("map_directory", {"path": str(home.path / "Movies"), "limit": 40}))

        # backend.volume, through the advanced mode's disk line.
        w.click(text="Modo avançado", tag="button")
        w.wait_text(f"de {format_bytes(volume['ok']['total'])} usados", timeout=30)

        # backend.map(null): the fixture home's folders, sized by the native side.
        w.click(text="Mapa", tag="button")
        w.wait_text("Documents", css=".list", timeout=30)
        shown = dict(rows(w))
        home_map = native(home, ("map_directory", {"path": None, "limit": 40}))[0]["ok"]
        for node in home_map:
            if node["name"] in ("Movies", "Documents"):
                self.assertEqual(shown[node["name"]], format_bytes(node["size_bytes"]), node)
        self.assertEqual(home_map[0]["name"], "Movies")

        # One level down: the entries of Movies as the native side lists them.
        w.click(css=f".mrow .nm[title='{home.path / 'Movies'}']")
        w.wait_text("Clipe da praia", css=".list")
        self.assertEqual(rows(w), [[n["name"], format_bytes(n["size_bytes"])] for n in movies["ok"]])

        # The demonstration was never evaluated in the window: its first evaluation is this one.
        demo = w.js_async(CHUNKS)["mockCall"]
        before = w.js(NOW)
        self.assertGreaterEqual(w.js_async(DEMO_EVALUATED_AT, demo), before)

    def test_a_refusal_reaches_the_page_unchanged(self):
        home = self._fixture()
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home))
        w.click(text="Modo avançado", tag="button")
        w.click(text="Mapa", tag="button")
        w.wait_text("Documents", css=".list", timeout=30)

        # Through the page's own glue module: a folder outside the home, and an unknown name.
        glue = w.js_async(CHUNKS)["hostGlue"]
        outside = {"path": "/", "limit": 40}
        expected = native(home, ("map_directory", outside), ("no_such_command", {}))
        self.assertIn("err", expected[0])
        for (cmd, args), want in zip((("map_directory", outside), ("no_such_command", {})), expected):
            self.assertEqual(w.js_async(GLUE_CALL, glue, cmd, args),
                             {"err": want["err"], "type": "string"})

        # Through a view: a folder that is gone by the time it is opened shows the native text.
        (home.path / "Documents" / "roteiro.pdf").unlink()
        (home.path / "Documents").rmdir()
        gone = native(home, ("map_directory", {"path": str(home.path / "Documents"), "limit": 40}))[0]
        self.assertIn("err", gone)
        w.click(css=f".mrow .nm[title='{home.path / 'Documents'}']")
        w.wait_text(gone["err"], css=".note.err")
        w.screenshot("map-refused-light")

    def test_visual_pieces_light(self):
        self._pieces(dark=False)

    def test_visual_pieces_dark(self):
        self._pieces(dark=True)

    def _pieces(self, dark):
        scheme = "dark" if dark else "light"
        home = self._fixture(dark=dark)
        # Something in the quarantine, moved there by the native side, for the dialog.
        home.file(".Trash/Exports antigos/clip.mov", size=2 << 20)
        report = native(home, ("scan_disk", {"fast": True}))[0]["ok"]
        ids = [i["id"] for i in report["items"] if i["rule_id"] == "trash"]
        self.assertTrue(ids, report)
        moved = native(home, ("scan_disk", {"fast": True}), ("execute_cleanup", {"ids": ids}))[1]
        self.assertTrue(moved["ok"]["moved"], moved)
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home))
        w.wait_text("Acelerar")
        w.screenshot(f"stage-idle-{scheme}")
        w.click(text="Modo avançado", tag="button")
        w.wait_text("usados", timeout=30)
        w.click(text="Mapa", tag="button")
        w.wait_text("Documents", css=".list", timeout=30)
        shot = w.screenshot(f"map-{scheme}")
        # the page and the sidebar in the appearance's palette
        want = ("#171717", "#121413") if dark else ("#ffffff", "#eafbf7")
        self.assertEqual((pixel(shot, 1170, 790), pixel(shot, 5, 795)), want)
        w.click(text="Quarentena", tag="button")
        w.click(text="Esvaziar quarentena", tag="button")
        w.wait_text("Esvaziar a quarentena?", css=".modal")
        w.screenshot(f"quarantine-dialog-{scheme}")
