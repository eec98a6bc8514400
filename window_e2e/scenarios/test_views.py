"""The map, quarantine and settings views in the real window, on a fixture home: what they show
against the native side's own answers, and what they leave on disk."""

import os

from harness import PLUTIL, WindowTest, format_bytes, pgrep

# Each map row as the page draws it: the full path (the name cell's tooltip), the name, the
# class pill, the size text, and whether it is a button (a folder) or not (a file).
MAP_ROWS = """return [...document.querySelectorAll('.mrow')].map((r) => [
  r.querySelector('.nm').title, r.querySelector('.nm').textContent,
  r.querySelector('.pill').textContent, r.querySelector('.sz').textContent, r.tagName])"""

PILL = {"regenerable": "Regenerável", "recoverable": "Recuperável", "irreplaceable": "Insubstituível"}

CRUMBS = "nav[aria-label=Caminho]"
# The texts of the rows' titles, in order.
ROW_TITLES = "return [...document.querySelectorAll('.row .t')].map((t) => t.textContent)"
TOAST = ".toast"


def as_rows(nodes):
    """The rows the page must draw for a native map reply."""
    return [[n["path"], n["name"], PILL[n["class"]], format_bytes(n["size_bytes"]),
             "BUTTON" if n["is_dir"] else "DIV"] for n in nodes]


def settings_file(protected_dirs, days):
    """settings.json as the application writes it."""
    dirs = "[]" if not protected_dirs else (
        "[\n" + ",\n".join(f'    "{d}"' for d in protected_dirs) + "\n  ]")
    return f'{{\n  "protected_dirs": {dirs},\n  "quarantine_days": {days}\n}}'


class Views(WindowTest):
    def start(self, home):
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home))
        w.click(text="Modo avançado", tag="button")
        # the opening's full scan has answered once the home view shows the freeable size
        w.wait_text("podem ser recuperados", timeout=60)
        return w

    def native_map(self, w, path):
        reply = w.invoke("map_directory", {"path": path, "limit": 40})
        self.assertIn("ok", reply, reply)
        return reply["ok"]

    def wait_level(self, w, crumbs, expected):
        """Waits until the trail reads `crumbs` and the rows are `expected`."""
        w.wait_text(crumbs, css=CRUMBS)
        w.wait_until("document.querySelectorAll('.mrow').length > 0 || document.querySelector('.empty')")
        self.assertEqual(w.text(CRUMBS), crumbs)
        self.assertEqual(w.js(MAP_ROWS), expected)

    def test_the_map_goes_down_two_folders_and_back_by_crumbs(self):
        home = self.make_home()
        home.file("Movies/Casamento/Brutos/cam1.mov", size=3 << 20)
        home.file("Movies/Casamento/Brutos/cam2.mov", size=2 << 20)
        home.file("Movies/Casamento/projeto.prproj", size=200 << 10)
        home.file("Movies/CacheClip/render.bin", size=4 << 20)
        home.file("Movies/intro.mov", size=1 << 20)
        home.file("Downloads/fotos.zip", size=600 << 10)
        home.file("Pictures/capa.jpg", size=300 << 10)
        w = self.start(home)

        w.click(text="Mapa", tag="button")
        w.wait_until("document.querySelectorAll('.mrow').length > 0")
        self.assertEqual(w.text(CRUMBS), "Pasta pessoal")
        # The home folder also holds the web engine's own folders, which grow while the window
        # runs: the fixture's folders are compared, in the page's order.
        fixture = {"Movies", "Downloads", "Pictures"}
        top = [n for n in self.native_map(w, None) if n["name"] in fixture]
        self.assertEqual([r for r in w.js(MAP_ROWS) if r[1] in fixture], as_rows(top))
        movies = next(n for n in top if n["name"] == "Movies")
        self.assertGreaterEqual(movies["size_bytes"], (3 + 2 + 4 + 1) << 20)

        w.click(css=f'.mrow .nm[title="{movies["path"]}"]')
        level1 = self.native_map(w, movies["path"])
        self.assertEqual([n["name"] for n in level1], ["Casamento", "CacheClip", "intro.mov"])
        self.wait_level(w, "Pasta pessoal›Movies", as_rows(level1))
        w.screenshot("map-movies-light")

        casamento = level1[0]
        w.click(css=f'.mrow .nm[title="{casamento["path"]}"]')
        level2 = self.native_map(w, casamento["path"])
        self.assertEqual([n["name"] for n in level2], ["Brutos", "projeto.prproj"])
        self.wait_level(w, "Pasta pessoal›Movies›Casamento", as_rows(level2))

        # A file row is no way down.
        w.click(css=f'.mrow .nm[title="{level2[1]["path"]}"]')
        w.frames(2)
        self.assertEqual(w.text(CRUMBS), "Pasta pessoal›Movies›Casamento")

        w.click(text="Movies", tag="button")
        self.wait_level(w, "Pasta pessoal›Movies", as_rows(level1))
        w.click(text="Pasta pessoal", tag="button")
        w.wait_until("document.querySelector(arguments[0]).textContent === 'Pasta pessoal'", CRUMBS)
        w.wait_until("document.querySelectorAll('.mrow').length > 0")
        self.assertEqual([r for r in w.js(MAP_ROWS) if r[1] in fixture], as_rows(top))

    def test_cleaned_items_are_restored_and_purged_from_the_quarantine(self):
        home = self.make_home()
        home.file(".Trash/Exports antigos/a.mov", size=2 << 20)
        home.file(".Trash/Exports antigos/b.mov", size=1 << 20)
        home.file(".Trash/foto.jpg", size=500 << 10)
        home.file(".Trash/notas.txt", size=10 << 10)
        w = self.start(home)

        # The three items of the Trash go to the quarantine through the cleanup view.
        w.click(text="Limpeza", tag="button")
        w.wait_text("Item na Lixeira: foto.jpg")
        w.click(text="Marcar todos", tag="button")
        w.click(text="Revisar e limpar", tag="button")
        w.wait_text("Revisar antes de limpar")
        w.click(text="Mover para a quarentena", tag="button")
        w.wait_text("3 itens foram para a quarentena")
        w.click(text="Concluir", tag="button")
        self.assertEqual(home.listing(".Trash"), [])
        index = home.quarantine_index()
        self.assertEqual([os.path.basename(e["original_path"]) for e in index],
                         ["Exports antigos", "foto.jpg", "notas.txt"])
        quarantine = home.data_dir / "Quarantine"
        for e in index:
            self.assertTrue((quarantine / e["id"]).is_dir())

        w.click(text="Quarentena", tag="button")
        w.wait_until("document.querySelectorAll('.row').length === 3")
        self.assertEqual(w.js(ROW_TITLES),
                         [f"Item na Lixeira: {n}" for n in ("Exports antigos", "foto.jpg", "notas.txt")])
        total = sum(e["size_bytes"] for e in index)
        self.assertEqual(w.text(".hero-num"), format_bytes(total))
        self.assertEqual(w.text(".hero-num + .sub"), "3 itens · o mais antigo expira em 30 dias")
        w.screenshot("quarantine-light")

        # Restore the photo: it is back in its place with its bytes, and out of the quarantine.
        foto = index[1]
        w.click(css=".list > .row:nth-child(2) button")
        w.wait_text(f"Restaurado em {foto['original_path']}", css=TOAST)
        w.wait_until("document.querySelectorAll('.row').length === 2")
        restored = home.path / ".Trash" / "foto.jpg"
        self.assertEqual(restored.stat().st_size, 500 << 10)
        self.assertEqual(restored.read_bytes(), b"\x5a" * (500 << 10))
        self.assertFalse((quarantine / foto["id"]).exists())
        self.assertEqual([e["id"] for e in home.quarantine_index()], [index[0]["id"], index[2]["id"]])

        # Empty the rest, after the confirmation.
        left = [index[0], index[2]]
        w.click(text="Esvaziar quarentena", tag="button")
        w.wait_text("Esvaziar a quarentena?", css="[role=dialog]")
        freed = format_bytes(sum(e["size_bytes"] for e in left))
        self.assertEqual(w.text("[role=dialog] .note"),
                         f"Isto apaga {freed} de forma definitiva. Depois disso não dá mais para restaurar.")
        w.click(text="Apagar de vez", tag="button")
        w.wait_text(f"{freed} liberados", css=TOAST)
        w.wait_text("A quarentena está vazia.")
        for e in left:
            self.assertFalse((quarantine / e["id"]).exists())
        self.assertEqual(home.quarantine_index(), [])
        self.assertTrue(restored.exists())

    def test_protected_folders_and_days_are_saved_and_the_next_scan_respects_them(self):
        home = self.make_home(dark=True)
        home.file("Movies/CacheClip/render.bin", size=4 << 20)
        home.file(".Trash/velho.mov", size=1 << 20)
        cache = str(home.path / "Movies" / "CacheClip")
        settings = home.data_dir / "settings.json"
        w = self.start(home)
        w.click(text="Limpeza", tag="button")
        w.wait_text("Cache do DaVinci Resolve")
        w.wait_text("Item na Lixeira: velho.mov")

        w.click(text="Ajustes", tag="button")
        w.wait_text("Nenhuma pasta protegida ainda.")
        self.assertFalse(settings.exists())
        field = w.find(css="input[aria-label='Pasta a proteger']")
        field.send_keys(f"  {cache}  ")
        w.click(text="Proteger", tag="button")
        w.wait_text("Ajustes salvos", css=TOAST)
        self.assertEqual(settings.read_text(), settings_file([cache], 30))
        self.assertEqual(w.js(ROW_TITLES), [cache])
        w.screenshot("settings-dark")

        # The fast scan that the change started no longer offers the protected cache.
        w.click(text="Limpeza", tag="button")
        w.wait_until("!document.body.textContent.includes('Cache do DaVinci Resolve')", timeout=30)
        w.wait_text("Item na Lixeira: velho.mov")

        w.click(text="Ajustes", tag="button")
        w.click(text="Remover", tag="button")
        w.wait_text("Nenhuma pasta protegida ainda.")
        self.assertEqual(settings.read_text(), settings_file([], 30))
        w.click(text="Limpeza", tag="button")
        w.wait_text("Cache do DaVinci Resolve", timeout=30)

        w.click(text="Ajustes", tag="button")
        w.click(text="7 dias", tag="button")
        w.wait_until("document.querySelector('[role=radio][aria-checked=true]')?.textContent === '7 dias'")
        self.assertEqual(settings.read_text(), settings_file([], 7))
        w.click(text="90 dias", tag="button")
        w.wait_until("document.querySelector('[role=radio][aria-checked=true]')?.textContent === '90 dias'")
        self.assertEqual(settings.read_text(), settings_file([], 90))
