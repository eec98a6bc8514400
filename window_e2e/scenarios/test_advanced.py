"""The advanced mode's home and cleanup views in the real window: what they show is the native
side's own reply for the fixture home, and a cleanup moves exactly the planned items into the
quarantine, while an item whose application is running stays where it is."""

import os
import re

from harness import PLUTIL, WindowTest, format_bytes, pgrep

MIB = 1 << 20

# The checked rows of the cleanup view, by their labels, in the view's order.
CHECKED = "return [...document.querySelectorAll('.check.on')].map((c) => c.getAttribute('aria-label'))"
# Each allowed row of the review dialog: label, path, size.
PLAN_ROWS = """return [...document.querySelectorAll('.modal .list > .row')].map((r) =>
  [...r.querySelectorAll('.t, .s, .size')].map((e) => e.textContent))"""


def short_path(path):
    """The page's short path: a leading /Users/<name> becomes ~ (not so on this machine)."""
    return re.sub(r"^/Users/[^/]+", "~", path)


def lay_out(home):
    """Three regenerable findings that a cleanup may take, one whose application is running (the
    DaVinci Resolve cache), something in the Trash (recoverable) and a stale project."""
    home.file("Library/Caches/com.spotify.client/Data/blob.bin", size=60 * MIB)
    home.file("Library/Caches/Adobe Camera Raw 2/cache.dat", size=3 * MIB)
    home.file("Library/Logs/Render/render.log", size=2 * MIB)
    home.file("Movies/CacheClip/clip.bin", size=4 * MIB)
    home.file(".Trash/Exports antigos/a.mov", size=5 * MIB)
    home.file("Movies/Casamento/Casamento.prproj", size=1 * MIB, days_old=200)
    home.file("Movies/Casamento/footage/a.mov", size=8 * MIB, days_old=200)
    home.age("Movies/Casamento/footage", 200)
    home.age("Movies/Casamento", 200)


class Advanced(WindowTest):
    def test_home_cleanup_and_the_quarantine_on_disk(self):
        home = self.make_home()
        lay_out(home)
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home, running=["DaVinci Resolve"]))
        w.click(text="Modo avançado", tag="button")
        w.wait_text("Análise feita em", timeout=60)

        # The native side's own replies for this home (a scan answers the same report again).
        report = w.invoke("scan_disk", {"fast": False})["ok"]
        volume = w.invoke("volume")["ok"]
        totals = report["totals"]
        regenerable = [i for i in report["items"] if i["class"] == "regenerable"]
        self.assertEqual(
            sorted(i["rule_id"] for i in regenerable),
            ["adobe-camera-raw-cache", "app-caches", "resolve-cache", "user-logs"],
        )
        self.assertEqual(
            w.text(".hero-num"), format_bytes(totals["regenerable_bytes"] + totals["recoverable_bytes"])
        )
        self.assertEqual(
            [w.text(f".tile.{code} .v") for code in ("reg", "rec", "irr")],
            [format_bytes(totals[k]) for k in ("regenerable_bytes", "recoverable_bytes", "protected_bytes")],
        )
        self.assertGreater(totals["protected_bytes"], 0)
        # The volume line: the total exactly; the used space moves with whatever else writes to
        # this volume meanwhile, so the shown text is one of the size texts around the reply.
        line = w.text(".head-row .eyebrow")
        suffix = f" de {format_bytes(volume['total'])} usados"
        self.assertTrue(line.startswith("Macintosh HD · ") and line.endswith(suffix), line)
        shown_used = line[len("Macintosh HD · "):-len(suffix)]
        self.assertIn(shown_used, {format_bytes(volume["used"] + d) for d in range(-10**9, 10**9 + 1, 10**8)})
        w.screenshot("home-light")

        # The regenerable group, chosen from its tile.
        w.click(text="Limpar", tag="button")
        w.wait_text("Revisar e limpar")
        self.assertEqual(w.js(CHECKED), [i["label"] for i in regenerable])
        w.click(text="Revisar e limpar", tag="button")
        w.wait_text("Revisar antes de limpar", css=".modal")

        plan = w.invoke("plan_cleanup", {"ids": [i["id"] for i in regenerable]})["ok"]
        self.assertEqual([b["item"]["rule_id"] for b in plan["blocked"]], ["resolve-cache"])
        self.assertEqual(len(plan["ok"]), 3)
        self.assertEqual(
            w.js(PLAN_ROWS),
            [[i["label"], short_path(i["path"]), format_bytes(i["size_bytes"])] for i in plan["ok"]],
        )
        blocked = plan["blocked"][0]
        self.assertEqual(w.text(".modal .note.warn b"), "Não vão agora (1):")
        self.assertEqual(w.text(".modal .note.warn [role=listitem]"), f"{blocked['item']['label']}: {blocked['reason']}")
        self.assertIn(
            f"3 itens vão para a quarentena, somando {format_bytes(plan['total_bytes'])}. Nada é apagado de vez.",
            w.text(".modal"),
        )
        w.screenshot("review-light")

        w.click(text="Mover para a quarentena", tag="button")
        w.wait_text("Pronto", css=".modal h2", timeout=30)
        self.assertTrue(
            w.text(".modal .note.ok").startswith(
                f"3 itens foram para a quarentena ({format_bytes(plan['total_bytes'])})."
            ),
            w.text(".modal .note.ok"),
        )
        self.assertIsNone(w.text(".modal .note.err"))
        w.screenshot("done-light")

        # On disk: the quarantine holds exactly the planned items, each under its entry's folder,
        # and gone from its place; the refused cache and the Trash stay.
        entries = home.quarantine_index()
        self.assertEqual(
            sorted(e["original_path"] for e in entries), sorted(i["path"] for i in plan["ok"])
        )
        quarantine = home.data_dir / "Quarantine"
        self.assertEqual(home.quarantine_folders(), sorted(e["id"] for e in entries))
        for e in entries:
            name = os.path.basename(e["original_path"])
            self.assertEqual(os.listdir(quarantine / e["id"]), [name])
            self.assertTrue(os.path.exists(e["stored_path"]), e)
            self.assertFalse(os.path.lexists(e["original_path"]), e)
        self.assertTrue(home.exists("Movies/CacheClip/clip.bin"))
        self.assertTrue(home.exists(".Trash/Exports antigos/a.mov"))

        # "Concluir": the toast, then a fast scan; only the refused cache is left, still chosen.
        w.click(text="Concluir", tag="button")
        w.wait_text("3 itens na quarentena", css=".toast")
        w.wait_until("document.querySelectorAll('.check').length === 2")
        self.assertEqual(w.js(CHECKED), [blocked["item"]["label"]])
        self.assertEqual(w.text(".actionbar .s"), "1 item · vão para a quarentena")
        w.screenshot("cleanup-after-light")

    def test_home_and_cleanup_in_the_dark(self):
        home = self.make_home(dark=True)
        lay_out(home)
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home))
        w.click(text="Modo avançado", tag="button")
        w.wait_text("Análise feita em", timeout=60)
        w.screenshot("home-dark")
        w.click(text="Revisar", tag="button")
        w.wait_text("Revisar e limpar")
        w.screenshot("cleanup-dark")
        w.click(text="Revisar e limpar", tag="button")
        w.wait_text("Revisar antes de limpar", css=".modal")
        w.screenshot("review-dark")
