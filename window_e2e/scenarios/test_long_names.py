"""Every view of the real window on a lived-in home: long folder and file names without a blank
to break at, bundle identifiers, a long protected path, dozens of findings, a damaged
preference, a running application and a filled quarantine. In both appearances nothing runs out
of the window or out of its box, and a picture of each view is kept for a look."""

from harness import PLUTIL, WindowTest, pgrep

MIB = 1 << 20
LONG = "Casamento_Fazenda_Santa_Maria_2024_Entrega_Final_v3_COLOR_GRADED_4K_ProRes"
BUNDLE = "com.blackmagic-design.DaVinciResolve.RenderCacheHelper.ExtremelyLongIdentifier"

# Every box of the page whose content runs out of it sideways (boxes that clip on purpose, such
# as the map's tracks and ellipsised names, and inline boxes are left aside), and every box
# that lies outside the window.
OVERFLOWING = """
// The big button's ring is a copy of it that grows past its edges on purpose; it is set aside
// while the contents are measured.
const still = document.createElement('style');
still.textContent = '.go::after { display: none !important; }';
document.head.append(still);
const found = [];
if (document.documentElement.scrollWidth > window.innerWidth) found.push('the page is wider than the window');
for (const e of document.querySelectorAll('body *')) {
  const s = getComputedStyle(e);
  if (s.overflowX === 'hidden' || s.overflowX === 'clip' || s.display === 'inline' || e.clientWidth === 0) continue;
  if (e.scrollWidth > e.clientWidth + 1) found.push(e.tagName + '.' + e.className + ': ' + e.textContent.slice(0, 60));
  const r = e.getBoundingClientRect();
  if (r.right > window.innerWidth + 1 || r.left < -1) found.push('outside the window: ' + e.className);
}
still.remove();
return found;
"""


def lay_out(home):
    """What a video editor's home holds after a year: two big application caches (one of an
    application that is running), render caches, a damaged preference, logs, a Trash of many
    items with long names, and three stale projects."""
    home.file(f"Library/Caches/{BUNDLE}/blob.bin", size=51 * MIB)
    home.file("Library/Caches/com.spotify.client/Data/blob.bin", size=51 * MIB)
    home.file("Library/Caches/Adobe Camera Raw 2/cache.dat", size=2 * MIB)
    home.file(f"Movies/CacheClip/{LONG}/clip.bin", size=3 * MIB)
    home.file("Library/Logs/Render/render.log", size=MIB)
    home.write(f"Library/Preferences/{BUNDLE}.plist", b"\x00\x01 not a property list")
    for i in range(36):
        name = f"{LONG}_take_{i:02}.braw" if i % 3 == 0 else f"entrega {i}.mov"
        home.file(f".Trash/{name}", size=(40 - i) * 64 << 10)
    for i in range(3):
        project = f"Movies/{LONG}_{i}"
        home.file(f"{project}/{LONG}.prproj", size=MIB, days_old=200)
        home.file(f"{project}/Brutos/{LONG}_cam_A_0001.braw", size=(3 - i) * MIB, days_old=200)
        home.age(f"{project}/Brutos", 200)
        home.age(project, 200)
    home.settings(protected_dirs=[home.path / "Movies" / f"{LONG}_entregues_ao_cliente"])


class LongNames(WindowTest):
    def fits(self, w, what):
        self.assertEqual(w.js(OVERFLOWING), [], what)

    def look(self, w, name):
        self.fits(w, name)
        w.screenshot(name)

    def test_every_view_light(self):
        self.every_view(dark=False)

    def test_every_view_dark(self):
        self.every_view(dark=True)

    def every_view(self, dark):
        scheme = "dark" if dark else "light"
        home = self.make_home(dark=dark)
        lay_out(home)
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home, running=["DaVinci Resolve"]))
        w.wait_text("Acelerar")
        self.look(w, f"stage-{scheme}")

        w.click(text="Modo avançado", tag="button")
        w.wait_text("Análise feita em", timeout=60)
        self.look(w, f"home-{scheme}")

        # Half of the Trash into the quarantine, through the native side, for the quarantine view.
        report = w.invoke("scan_disk", {"fast": True})["ok"]
        trash = [i["id"] for i in report["items"] if i["rule_id"] == "trash"]
        self.assertEqual(len(trash), 36)
        moved = w.invoke("execute_cleanup", {"ids": trash[:18]})["ok"]
        self.assertEqual(len(moved["moved"]), 18, moved)

        w.click(text="Limpeza", tag="button")
        w.find(css=".group .btn.ghost.small").click()  # "Marcar todos" of the regenerable group
        w.wait_text("Revisar e limpar", css=".actionbar")
        self.look(w, f"cleanup-{scheme}")
        w.click(text="Revisar e limpar", tag="button")
        w.wait_text("Não vão agora", css=".modal")
        self.look(w, f"review-{scheme}")
        w.click(text="Cancelar", tag="button")

        w.click(text="Mapa", tag="button")
        w.wait_text("Movies", css=".list")
        w.click(css=f".mrow .nm[title='{home.path / 'Movies'}']")
        w.wait_text(f"{LONG}_0", css=".list")
        w.click(css=f".mrow .nm[title='{home.path / 'Movies' / (LONG + '_0')}']")
        w.wait_text("Brutos", css=".list")
        self.look(w, f"map-{scheme}")

        w.click(css="button.nav:has(.badge)")  # "Projetos" with its badge
        w.wait_until("document.querySelectorAll('.row').length === 3")
        self.look(w, f"projects-{scheme}")

        w.click(text="Quarentena", tag="button")
        w.wait_until("document.querySelectorAll('.row').length === 18")
        w.find(css=".row .btn.soft.small").click()  # "Restaurar" of the first entry
        w.wait_text("Restaurado em", css=".toast")
        self.look(w, f"quarantine-{scheme}")

        w.click(text="Ajustes", tag="button")
        w.wait_text(f"{LONG}_entregues_ao_cliente", css=".row")
        self.look(w, f"settings-{scheme}")
