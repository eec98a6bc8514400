"""The window opens on the page, and the page's commands reach the native side."""

import os

from harness import PLUTIL, WindowTest, format_bytes, pgrep, pixel


MEDIA = """return {
  dark: matchMedia('(prefers-color-scheme: dark)').matches,
  reduce: matchMedia('(prefers-reduced-motion: reduce)').matches,
}"""


def volume_total(path):
    st = os.statvfs(path)
    return st.f_blocks * st.f_frsize


# The stylesheet's animations on the simple mode at rest: the big button's ring, the logo's
# breathing.
# The ring is drawn by the big button's ::after (a copy of the button that grows and fades).
ANIMATIONS = (
    "return [['.go', '::after'], ['.logo-pulse', null]]"
    ".map(([s, part]) => getComputedStyle(document.querySelector(s), part).animationName)"
)


class Frame(WindowTest):
    def test_the_disk_comes_from_the_native_side(self):
        home = self.make_home()
        home.file("Movies/Clipe/intro.mov", size=3 << 20)
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home))
        self.assertEqual(w.js("return location.href"), "app://localhost/index.html")
        self.assertEqual(w.js(MEDIA), {"dark": False, "reduce": False})
        self.assertEqual(w.title(), "Sorvane")
        w.wait_text("Acelerar")
        self.assertEqual(w.js(ANIMATIONS), ["ring", "breathe"])

        # The bridge as the page uses it: the reply is the native side's, for the fixture HOME.
        reply = w.invoke("volume")
        self.assertIn("ok", reply, reply)
        total = volume_total(home.path)
        self.assertEqual(reply["ok"]["total"], total)
        self.assertEqual(reply["ok"]["used"], total - reply["ok"]["free"])
        self.assertEqual(w.invoke("no_such_command"), {"err": "Command no_such_command not found"})

        # The advanced mode's home view shows it.
        w.click(text="Modo avançado", tag="button")
        w.wait_text(f"de {format_bytes(total)} usados", timeout=30)
        shot = w.screenshot("advanced-home-light")
        # The light palette: the page and the sidebar.
        self.assertEqual((pixel(shot, 1170, 790), pixel(shot, 5, 795)), ("#ffffff", "#eafbf7"))

    def test_the_dark_appearance_and_reduced_motion_reach_the_page(self):
        home = self.make_home(dark=True, reduced_motion=True)
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home))
        self.assertEqual(w.js(MEDIA), {"dark": True, "reduce": True})
        # The big button's ring and the logo's breathing stand still in the window's engine too.
        w.wait_text("Acelerar")
        self.assertEqual(w.js(ANIMATIONS), ["none", "none"])
        w.click(text="Modo avançado", tag="button")
        w.wait_text(f"de {format_bytes(volume_total(home.path))} usados", timeout=30)
        shot = w.screenshot("advanced-home-dark")
        self.assertEqual((pixel(shot, 1170, 790), pixel(shot, 5, 795)), ("#171717", "#121413"))
